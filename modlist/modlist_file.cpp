/*
 * Opens a list's ZIP with libzip, parses the list it holds and then hands out other entries as
 * bytes on request. open works in a fixed order: the archive handle first, since has_entry and
 * entry both go through it, then the list's bytes, then the parsed document. The handle stays open
 * as long as the object lives, so entries can be read at any time after open returns.
 */
#include "modlist/modlist_file.h"

#include <QFile>
#include <QFileInfo>

#include <zip.h>

namespace ozmarel {

struct ModlistFile::Zip {
    zip_t *archive = nullptr;
    ~Zip()
    {
        if (archive)
            zip_discard(archive);
    }
};

namespace {

struct ZipFileCloser {
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};

Failure damaged_list(const QString &path, const QString &why)
{
    return Failure{QStringLiteral("%1 is damaged: %2").arg(QFileInfo(path).fileName(), why)};
}

} // namespace

// Defaulted here, where Zip is complete; the header only declares it, and the unique_ptr could not
// destroy it there.
ModlistFile::~ModlistFile() = default;

Result<std::unique_ptr<ModlistFile>> ModlistFile::open(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return Failure{QStringLiteral("%1 is not a file").arg(path)};
    std::unique_ptr<ModlistFile> file(new ModlistFile);
    file->path_ = path;
    file->zip_ = std::make_unique<Zip>();
    int error = 0;
    // ZIP_CHECKCONS makes libzip compare the archive's headers with each other, so a ZIP whose
    // headers disagree is refused here.
    file->zip_->archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!file->zip_->archive)
        return damaged_list(path, QStringLiteral("it is not a ZIP archive that can be read"));
    const QString name = file->has_entry(QStringLiteral("modlist")) ? QStringLiteral("modlist")
                                                                     : QStringLiteral("modlist.json");
    if (!file->has_entry(name))
        return damaged_list(path, QStringLiteral("it holds no modlist"));
    const auto json = file->entry(name);
    if (!json)
        return json.failure();
    auto document = parse_modlist_json(json.value(), QFileInfo(path).fileName());
    if (!document)
        return document.failure();
    file->document_ = std::move(document.value());
    return file;
}

bool ModlistFile::has_entry(const QString &name) const
{
    return zip_name_locate(zip_->archive, name.toUtf8().constData(), 0) >= 0;
}

Result<QByteArray> ModlistFile::entry(const QString &name) const
{
    const QByteArray utf8 = name.toUtf8();
    const zip_int64_t index = zip_name_locate(zip_->archive, utf8.constData(), 0);
    if (index < 0)
        return damaged_list(path_, QStringLiteral("it lacks its entry %1").arg(name.left(200)));
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip_->archive, zip_uint64_t(index), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
        return damaged_list(path_, QStringLiteral("its entry %1 cannot be read").arg(name.left(200)));
    // Tested before the buffer is made, because the size is the archive's own claim; the limit
    // also keeps the int conversion below in range.
    if (stat.size > zip_uint64_t(kLargestListEntry))
        return damaged_list(path_, QStringLiteral("its entry %1 is larger than any list holds").arg(name.left(200)));
    std::unique_ptr<zip_file_t, ZipFileCloser> member(zip_fopen_index(zip_->archive, zip_uint64_t(index), 0));
    if (!member)
        return damaged_list(path_, QStringLiteral("its entry %1 cannot be read").arg(name.left(200)));
    QByteArray bytes(int(stat.size), Qt::Uninitialized);
    qint64 filled = 0;
    // zip_fread may give less than asked, so it is called until the buffer is full; 0 before then
    // means the data ended early. An empty entry skips the loop.
    while (filled < bytes.size()) {
        const zip_int64_t count = zip_fread(member.get(), bytes.data() + filled, zip_uint64_t(bytes.size() - filled));
        if (count <= 0)
            return damaged_list(path_, QStringLiteral("its entry %1 is cut short").arg(name.left(200)));
        filled += count;
    }
    char extra;
    // Past the stated size only 0, the end of the data, is accepted; a further byte or a read
    // error refuses the entry.
    if (zip_fread(member.get(), &extra, 1) != 0)
        return damaged_list(path_, QStringLiteral("its entry %1 is longer than it says").arg(name.left(200)));
    return bytes;
}

} // namespace ozmarel
