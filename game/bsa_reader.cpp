/*
 * Lists the paths in a BSA archive and hands out the bytes of its files. Header works out from the
 * first 36 bytes where the folder blocks and the file names lie; read_bsa_names walks the folder
 * records for sizes and offsets, then pairs them with the names in a second pass. read_bsa_members
 * needs that listing first and reads one file's data at a time from it. The lists files and
 * records run in step: index i in both is the same file.
 */
#include "game/bsa_reader.h"

#include "game/bsa_file.h"

#include "game/bsa_layout.h"
#include "game/windows_1252.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <zlib.h>

namespace ozmarel {

using namespace bsa_layout;

namespace {

// Nothing here checks the range: the caller must know that at + 4 lies within bytes. at needs no
// alignment.
quint32 u32_at(const QByteArray &bytes, qint64 at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

struct Header {
    quint32 version = 0;
    quint32 folder_count = 0;
    quint32 file_count = 0;
    quint32 folder_names = 0; // the folder names' length, their NULs counted, their length bytes not
    quint32 file_names = 0;   // the file names' length, their NULs counted

    qint64 blocks_start() const { return kHeaderSize + qint64(kFolderRecordSize) * folder_count; }
    // Where the file names start: after every folder block.
    qint64 names_start() const
    {
        // folder_count is added once for the length bytes, which folder_names leaves out. One
        // folder "textures" with two files: the blocks start at 52, then come 1 + 9 + 32 bytes, so
        // the names start at 94.
        return blocks_start() + qint64(folder_count) + folder_names + qint64(kFileRecordSize) * file_count;
    }
    qint64 names_end() const { return names_start() + file_names; }
};

Failure damaged(const QString &shown, const QString &why)
{
    return Failure{QStringLiteral("%1 is damaged: %2").arg(shown, why)};
}

// Checks what can be judged from the header alone, so 36 bytes are enough; the counts and lengths
// it returns are not yet compared with the archive's size.
Result<Header> read_header(const QByteArray &bytes, const QString &shown)
{
    // The size is tested first so that the field reads below stay in range. The magic ends in a
    // NUL, so its length is given.
    if (bytes.size() < int(kHeaderSize) || !bytes.startsWith(QByteArray(kMagic, 4)))
        return Failure{QStringLiteral("%1 is not a BSA archive").arg(shown)};
    Header header;
    header.version = u32_at(bytes, kVersionAt);
    if (header.version == kSkyrimSpecialVersion)
        return Failure{QStringLiteral("%1 is an archive of Skyrim Special Edition (version 105), which New Vegas "
                                      "cannot read").arg(shown)};
    if (header.version != kOblivionVersion && header.version != kVersion)
        return Failure{QStringLiteral("%1 is a BSA archive of version %2, which New Vegas cannot read")
                           .arg(shown)
                           .arg(header.version)};
    if (u32_at(bytes, kFoldersOffsetAt) != kHeaderSize)
        return damaged(shown, QStringLiteral("its folder records do not follow its header"));
    const quint32 flags = u32_at(bytes, kFlagsAt);
    if ((flags & (kFolderNames | kFileNames)) != (kFolderNames | kFileNames))
        return Failure{QStringLiteral("%1 keeps no names of its folders or files, so the game cannot find them")
                           .arg(shown)};
    header.folder_count = u32_at(bytes, kFolderCountAt);
    header.file_count = u32_at(bytes, kFileCountAt);
    header.folder_names = u32_at(bytes, kFolderNamesLengthAt);
    header.file_names = u32_at(bytes, kFileNamesLengthAt);
    return header;
}

// A folder block's name: a length byte counting the name and its NUL, the name, the NUL.
Result<QByteArray> folder_name(const QByteArray &bytes, qint64 at, qint64 end, const QString &shown)
{
    if (at >= end)
        return damaged(shown, QStringLiteral("a folder lies past its place"));
    const int length = quint8(bytes[int(at)]);
    // The range is tested before the NUL is read. For "armor" the length is 6: the NUL sits at at
    // + 6 and the name is the 5 bytes from at + 1. A length of 1 is an empty name, the archive's
    // root.
    if (length == 0 || at + 1 + length > end || bytes[int(at + length)] != '\0')
        return damaged(shown, QStringLiteral("a folder's name is cut short"));
    return bytes.mid(int(at + 1), length - 1);
}

} // namespace

Result<qint64> bsa_names_length(const QByteArray &header, const QString &shown)
{
    const auto read = read_header(header, shown);
    if (!read)
        return read.failure();
    return read->names_end();
}

Result<BsaNames> read_bsa_names(const QByteArray &bytes, const QString &shown)
{
    const auto header = read_header(bytes, shown);
    if (!header)
        return header.failure();
    // The reads below rely on this, as folder records, blocks and names all belong before
    // names_end(). It also bounds folder_count before memory is reserved for it, since each folder
    // takes at least 17 bytes.
    if (header->names_end() > bytes.size())
        return damaged(shown, QStringLiteral("it ends before the names its header promises"));
    const qint64 names_start = header->names_start();
    // The folders, each with the number of files it holds.
    std::vector<std::pair<QByteArray, quint32>> folders;
    folders.reserve(header->folder_count);
    QVector<BsaNames::Record> records;
    qint64 files = 0;
    for (quint32 i = 0; i < header->folder_count; ++i) {
        const qint64 record = kHeaderSize + qint64(kFolderRecordSize) * i;
        const quint32 count = u32_at(bytes, record + kFolderCountInRecord);
        // The format counts a block's offset with the file names' length added.
        const qint64 block = qint64(u32_at(bytes, record + kFolderOffsetInRecord)) - header->file_names;
        // The subtraction is signed, so an offset smaller than the names' length gives a negative
        // block and is refused here too.
        if (block < header->blocks_start())
            return damaged(shown, QStringLiteral("a folder lies before its place"));
        const auto name = folder_name(bytes, block, names_start, shown);
        if (!name)
            return name.failure();
        const qint64 records_end = block + 1 + name->size() + 1 + qint64(kFileRecordSize) * count;
        if (records_end > names_start)
            return damaged(shown, QStringLiteral("the files of folder %1 lie past their place")
                                      .arg(from_windows_1252(name.value())));
        for (quint32 file = 0; file < count; ++file) {
            const qint64 at = block + 1 + name->size() + 1 + qint64(kFileRecordSize) * file;
            records.append(BsaNames::Record{u32_at(bytes, at + 8), u32_at(bytes, at + 12)});
        }
        files += count;
        // Checked after each folder, so folder records that point at one shared block cannot keep
        // adding records.
        if (files > header->file_count)
            return damaged(shown, QStringLiteral("its folders hold more files than its header says"));
        folders.emplace_back(name.value(), count);
    }
    // Equal totals mean that one name is read below for each record, which keeps files and records
    // in step.
    if (files != header->file_count)
        return damaged(shown, QStringLiteral("its folders hold fewer files than its header says"));

    BsaNames names;
    names.version = header->version;
    names.flags = u32_at(bytes, kFlagsAt);
    names.records = std::move(records);
    names.files.reserve(int(files));
    qint64 at = names_start;
    const qint64 end = header->names_end();
    for (const auto &[folder, count] : folders) {
        const QString prefix = folder.isEmpty() ? QString() : from_windows_1252(folder) + QLatin1Char('\\');
        for (quint32 i = 0; i < count; ++i) {
            const qint64 nul = bytes.indexOf('\0', int(at));
            if (nul < 0 || nul >= end)
                return damaged(shown, QStringLiteral("its file names are cut short"));
            names.files << prefix + from_windows_1252(bytes.mid(int(at), int(nul - at)));
            at = nul + 1;
        }
    }
    return names;
}

Result<BsaNames> read_bsa_names_file(const QString &path)
{
    const QString shown = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("Cannot read %1: %2").arg(path, file.errorString())};
    const QByteArray header = file.read(kHeaderSize);
    const auto length = bsa_names_length(header, shown);
    if (!length)
        return length.failure();
    // Compared before the larger read, so a damaged header cannot ask for more bytes than the file
    // has.
    if (length.value() > file.size())
        return damaged(shown, QStringLiteral("it ends before the names its header promises"));
    if (!file.seek(0))
        return Failure{QStringLiteral("Cannot read %1: %2").arg(path, file.errorString())};
    const QByteArray bytes = file.read(length.value());
    if (bytes.size() != length.value())
        return Failure{QStringLiteral("Cannot read %1: %2").arg(path, file.errorString())};
    return read_bsa_names(bytes, shown);
}

} // namespace ozmarel

namespace ozmarel {

namespace {

// stored is the uncompressed size in 4 bytes, then a zlib stream; an embedded name must be gone
// already.
Result<QByteArray> inflated(const QByteArray &stored, const QString &shown, const QString &member)
{
    if (stored.size() < 4)
        return damaged(shown, QStringLiteral("%1 is cut short").arg(member));
    const quint32 original = u32_at(stored, 0);
    // The limit keeps a damaged size from claiming up to 4 GiB of memory and lets it fit an int.
    if (original >= quint32(bsa_largest_member()))
        return damaged(shown, QStringLiteral("%1 says it is larger than a BSA holds").arg(member));
    QByteArray data(int(original), Qt::Uninitialized);
    uLongf length = original;
    const int code = uncompress(reinterpret_cast<Bytef *>(data.data()), &length,
                                reinterpret_cast<const Bytef *>(stored.constData() + 4), uLong(stored.size() - 4));
    // uncompress sets length to what it wrote. A stream of 8 bytes under a stated size of 10 still
    // returns Z_OK, so the length is compared too.
    if (code != Z_OK || length != original)
        return damaged(shown, QStringLiteral("%1 does not inflate to the size it says").arg(member));
    return data;
}

} // namespace

// Files given to each before a failure stay given: a damaged member late in the archive is found
// only when its turn comes.
Status read_bsa_members(const QString &path, const std::function<Status(const QString &, const QByteArray &)> &each)
{
    const auto names = read_bsa_names_file(path);
    if (!names)
        return names.failure();
    const QString shown = QFileInfo(path).fileName();
    if (names->flags & (kXboxArchive | kXMemCodec))
        return Failure{QStringLiteral("%1 is an archive of the Xbox 360, which Ozmarel does not read").arg(shown)};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("Cannot read %1: %2").arg(path, file.errorString())};
    const bool embedded = names->version == kVersion && (names->flags & kEmbeddedNames);
    const bool compressed_by_default = names->flags & kCompressedByDefault;
    for (int i = 0; i < names->files.size(); ++i) {
        const BsaNames::Record &record = names->records[i];
        const QString &member = names->files[i];
        const qint64 size = record.size & kStoredSizeMask;
        // Added in 64 bits, as an offset near 4 GiB plus a size would wrap in 32 and seem to lie
        // inside the file.
        if (qint64(record.offset) + size > file.size() || !file.seek(record.offset))
            return damaged(shown, QStringLiteral("%1 lies past its end").arg(member));
        QByteArray stored = file.read(size);
        if (stored.size() != size)
            return Failure{QStringLiteral("Cannot read %1: %2").arg(path, file.errorString())};
        if (embedded) {
            const int length = stored.isEmpty() ? 0 : quint8(stored[0]);
            if (stored.isEmpty() || 1 + length > stored.size())
                return damaged(shown, QStringLiteral("%1's embedded name is cut short").arg(member));
            // The name goes first, since the size that inflated() reads comes after it. For
            // "textures\a.dds" 15 bytes go: the length byte and 14 characters, with no NUL counted
            // here.
            stored.remove(0, 1 + length);
        }
        // True when exactly one of the two is set. In an archive compressed by default, a size
        // field of 0x40000064 means 100 bytes stored plain.
        const bool compressed = compressed_by_default != bool(record.size & kFlipCompression);
        const auto data = compressed ? inflated(stored, shown, member) : Result<QByteArray>(stored);
        if (!data)
            return data.failure();
        if (const Status taken = each(member, data.value()); !taken)
            return taken;
    }
    return success();
}

} // namespace ozmarel
