#include "game/bsa_file.h"

#include "game/bsa_layout.h"

#include <QBuffer>
#include <QMap>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>

namespace ozmarel {

namespace {

using namespace bsa_layout;

quint32 rolling_hash(const QByteArray &bytes)
{
    quint32 hash = 0;
    for (const char c : bytes)
        hash = hash * 0x1003f + quint8(c);
    return hash;
}

// The hash of a name split into its stem and its extension (with the dot).
quint64 name_hash(const QByteArray &stem, const QByteArray &extension)
{
    const int length = stem.size();
    quint32 low = 0;
    if (length > 0)
        low = quint8(stem[length - 1]) | (length > 2 ? quint32(quint8(stem[length - 2])) << 8 : 0u)
              | quint32(length) << 16 | quint32(quint8(stem[0])) << 24;
    if (extension == ".kf")
        low |= 0x80;
    else if (extension == ".nif")
        low |= 0x8000;
    else if (extension == ".dds")
        low |= 0x8080;
    else if (extension == ".wav")
        low |= 0x80000000;
    const quint32 middle = length > 3 ? rolling_hash(stem.mid(1, length - 3)) : 0;
    const quint32 high = middle + rolling_hash(extension);
    return quint64(high) << 32 | low;
}

QByteArray normal_name(QByteArray name)
{
    return name.toLower().replace('/', '\\');
}

void put32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void put64(QByteArray &out, quint64 value)
{
    char bytes[8];
    qToLittleEndian(value, bytes);
    out.append(bytes, 8);
}

} // namespace

quint64 bsa_folder_hash(const QByteArray &name)
{
    return name_hash(normal_name(name), {});
}

quint64 bsa_file_hash(const QByteArray &name)
{
    const QByteArray normal = normal_name(name);
    const int dot = normal.lastIndexOf('.');
    if (dot < 0)
        return name_hash(normal, {});
    return name_hash(normal.left(dot), normal.mid(dot));
}

namespace {

struct PlannedFile {
    QByteArray name; // lower case, without its folder
    quint64 hash = 0;
    const BsaSource *source = nullptr;
    quint32 stored = 0; // the record's size field, bit 30 included
    quint32 offset = 0;
};

struct PlannedFolder {
    QByteArray name; // lower case, backslashes
    quint64 hash = 0;
    QList<PlannedFile> files;
};

Failure bsa_failure(const QString &why)
{
    return Failure{QStringLiteral("Cannot build the BSA archive: %1").arg(why)};
}

// The sources grouped by folder, folders and files in hash order as the game looks them up.
Result<QList<PlannedFolder>> plan_folders(const QList<BsaSource> &sources)
{
    QMap<QByteArray, PlannedFolder> by_name;
    for (const BsaSource &source : sources) {
        const QByteArray path = normal_name(source.path);
        const int slash = path.lastIndexOf('\\');
        const QByteArray folder = slash < 0 ? QByteArray() : path.left(slash);
        const QByteArray name = path.mid(slash + 1);
        if (name.isEmpty() || folder.size() > 254 || path.size() > 255)
            return bsa_failure(QStringLiteral("the name %1 does not fit the format").arg(QString::fromUtf8(path)));
        PlannedFolder &planned = by_name[folder];
        planned.name = folder;
        planned.hash = bsa_folder_hash(folder);
        planned.files.append(PlannedFile{name, bsa_file_hash(name), &source, 0, 0});
    }
    QList<PlannedFolder> folders = by_name.values();
    std::sort(folders.begin(), folders.end(),
              [](const PlannedFolder &a, const PlannedFolder &b) { return a.hash < b.hash; });
    for (PlannedFolder &folder : folders) {
        std::sort(folder.files.begin(), folder.files.end(),
                  [](const PlannedFile &a, const PlannedFile &b) { return a.hash < b.hash; });
        for (int i = 1; i < folder.files.size(); ++i)
            if (folder.files[i].hash == folder.files[i - 1].hash)
                return bsa_failure(QStringLiteral("two files share the name %1\\%2")
                                       .arg(QString::fromUtf8(folder.name), QString::fromUtf8(folder.files[i].name)));
    }
    return folders;
}

// The bytes stored for one file: its embedded name, then its data, raw or as
// its size and a zlib stream.
Result<QByteArray> stored_bytes(const QByteArray &path, const QByteArray &data, bool compressed, bool embed_name)
{
    if (data.size() >= bsa_largest_member())
        return bsa_failure(QStringLiteral("%1 is larger than a BSA holds").arg(QString::fromUtf8(path)));
    QByteArray stored;
    if (embed_name)
        stored.append(char(path.size())).append(path);
    if (!compressed)
        return stored.append(data);
    uLongf length = compressBound(uLong(data.size()));
    QByteArray packed(int(length), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef *>(packed.data()), &length, reinterpret_cast<const Bytef *>(data.constData()),
                  uLong(data.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        return bsa_failure(QStringLiteral("%1 cannot be compressed").arg(QString::fromUtf8(path)));
    put32(stored, quint32(data.size()));
    return stored.append(packed.constData(), int(length));
}

bool write_all(QIODevice &out, const QByteArray &bytes)
{
    return out.write(bytes) == bytes.size();
}

// The header, the folder records and blocks, and the file names: everything before the data.
QByteArray records(const QList<PlannedFolder> &folders, const BsaOptions &options, quint32 file_names)
{
    quint32 file_count = 0;
    quint32 folder_names = 0;
    for (const PlannedFolder &folder : folders) {
        file_count += quint32(folder.files.size());
        folder_names += quint32(folder.name.size()) + 1;
    }
    const bool keep_folder_names = options.archive_flags & kFolderNames;
    QByteArray out(kMagic, 4);
    for (const quint32 value : {kVersion, kHeaderSize, options.archive_flags, quint32(folders.size()), file_count,
                                folder_names, file_names, quint32(options.file_flags)})
        put32(out, value);
    quint32 block = kHeaderSize + kFolderRecordSize * quint32(folders.size());
    for (const PlannedFolder &folder : folders) {
        put64(out, folder.hash);
        put32(out, quint32(folder.files.size()));
        put32(out, block + file_names); // the format counts this offset with the file names' length added
        block += (keep_folder_names ? 1 + quint32(folder.name.size()) + 1 : 0)
                 + kFileRecordSize * quint32(folder.files.size());
    }
    for (const PlannedFolder &folder : folders) {
        if (keep_folder_names)
            out.append(char(folder.name.size() + 1)).append(folder.name).append('\0');
        for (const PlannedFile &file : folder.files) {
            put64(out, file.hash);
            put32(out, file.stored);
            put32(out, file.offset);
        }
    }
    if (options.archive_flags & kFileNames)
        for (const PlannedFolder &folder : folders)
            for (const PlannedFile &file : folder.files)
                out.append(file.name).append('\0');
    return out;
}

} // namespace

Status write_bsa(QIODevice &out, const QList<BsaSource> &sources, const BsaOptions &options)
{
    auto planned = plan_folders(sources);
    if (!planned)
        return planned.failure();
    QList<PlannedFolder> &folders = planned.value();
    quint32 file_names = 0;
    for (const PlannedFolder &folder : folders)
        for (const PlannedFile &file : folder.files)
            file_names += quint32(file.name.size()) + 1;
    if (!(options.archive_flags & kFileNames))
        file_names = 0;
    // Room for the records, filled in once every file's size and place is known.
    const QByteArray room = records(folders, options, file_names);
    if (!out.seek(0) || !write_all(out, QByteArray(room.size(), '\0')))
        return bsa_failure(out.errorString());
    quint64 offset = quint64(room.size());
    const bool compressed_by_default = options.archive_flags & kCompressedByDefault;
    const bool embed_names = options.archive_flags & kEmbeddedNames;
    for (PlannedFolder &folder : folders) {
        for (PlannedFile &file : folder.files) {
            const auto data = file.source->read();
            if (!data)
                return data.failure();
            const QByteArray path = folder.name.isEmpty() ? file.name : folder.name + '\\' + file.name;
            const auto stored = stored_bytes(path, data.value(), compressed_by_default != file.source->flip_compression,
                                             embed_names);
            if (!stored)
                return stored.failure();
            if (offset + quint64(stored->size()) > 0xffffffffull || stored->size() >= bsa_largest_member())
                return bsa_failure(QStringLiteral("it would be larger than 4 GiB"));
            file.offset = quint32(offset);
            file.stored = quint32(stored->size()) | (file.source->flip_compression ? kFlipCompression : 0u);
            if (!write_all(out, stored.value()))
                return bsa_failure(out.errorString());
            offset += quint64(stored->size());
        }
    }
    if (!out.seek(0) || !write_all(out, records(folders, options, file_names)))
        return bsa_failure(out.errorString());
    return success();
}

QByteArray bsa_bytes(QList<BsaFolder> folders)
{
    QList<BsaSource> sources;
    for (const BsaFolder &folder : folders)
        for (const BsaFile &file : folder.files) {
            const QByteArray data = file.data;
            sources.append(BsaSource{folder.name.isEmpty() ? file.name : folder.name + '\\' + file.name, false,
                                     [data]() -> Result<QByteArray> { return data; }});
        }
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    const Status written = write_bsa(buffer, sources, BsaOptions{});
    Q_ASSERT(written.ok());
    return written ? buffer.data() : QByteArray();
}

} // namespace ozmarel
