#include "support/bsa_reader.h"

#include <QtEndian>

namespace {

template <typename T>
T little(const QByteArray &bytes, qint64 at, bool big_endian)
{
    return big_endian ? qFromBigEndian<T>(bytes.constData() + at) : qFromLittleEndian<T>(bytes.constData() + at);
}

} // namespace

BsaListing read_bsa_listing(const QByteArray &bytes)
{
    BsaListing listing;
    const auto fail = [&](const QString &why) {
        listing.error = why;
        return listing;
    };
    if (bytes.size() < 36 || !bytes.startsWith(QByteArray("BSA\0", 4)))
        return fail(QStringLiteral("no BSA header"));
    listing.version = qFromLittleEndian<quint32>(bytes.constData() + 4);
    listing.flags = qFromLittleEndian<quint32>(bytes.constData() + 12);
    const bool big = listing.version == 104 && (listing.flags & 0x40);
    if ((listing.version != 103 && listing.version != 104) || qFromLittleEndian<quint32>(bytes.constData() + 8) != 36)
        return fail(QStringLiteral("not version 103 or 104"));
    listing.folder_count = qFromLittleEndian<quint32>(bytes.constData() + 16);
    listing.file_count = qFromLittleEndian<quint32>(bytes.constData() + 20);
    const quint32 folder_names = qFromLittleEndian<quint32>(bytes.constData() + 24);
    const quint32 file_names = qFromLittleEndian<quint32>(bytes.constData() + 28);
    if (36 + 16 * qint64(listing.folder_count) > bytes.size())
        return fail(QStringLiteral("folder records past the end"));

    qint64 block = 36 + 16 * qint64(listing.folder_count);
    quint32 names_seen = 0;
    quint64 previous_folder = 0;
    for (quint32 i = 0; i < listing.folder_count; ++i) {
        const qint64 record = 36 + 16 * qint64(i);
        const quint64 folder_hash = little<quint64>(bytes, record, big);
        const quint32 count = qFromLittleEndian<quint32>(bytes.constData() + record + 8);
        const quint32 offset = qFromLittleEndian<quint32>(bytes.constData() + record + 12);
        if (i > 0 && folder_hash <= previous_folder)
            return fail(QStringLiteral("folders not sorted by hash"));
        previous_folder = folder_hash;
        if (offset != block + file_names)
            return fail(QStringLiteral("folder %1's offset is %2, not %3").arg(i).arg(offset).arg(block + file_names));
        if (block + 1 > bytes.size())
            return fail(QStringLiteral("folder block past the end"));
        const int length = quint8(bytes[int(block)]);
        const QByteArray folder = bytes.mid(int(block) + 1, length);
        if (length == 0 || folder.size() != length || !folder.endsWith('\0'))
            return fail(QStringLiteral("folder name not NUL-terminated"));
        names_seen += quint32(length);
        block += 1 + length;
        quint64 previous_file = 0;
        for (quint32 f = 0; f < count; ++f, block += 16) {
            if (block + 16 > bytes.size())
                return fail(QStringLiteral("file records past the end"));
            ListedBsaFile file;
            file.folder = folder.chopped(1);
            file.folder_hash = folder_hash;
            file.hash = little<quint64>(bytes, block, big);
            file.size = qFromLittleEndian<quint32>(bytes.constData() + block + 8);
            file.offset = qFromLittleEndian<quint32>(bytes.constData() + block + 12);
            if (f > 0 && file.hash <= previous_file)
                return fail(QStringLiteral("files not sorted by hash"));
            previous_file = file.hash;
            listing.files << file;
        }
    }
    if (names_seen != folder_names)
        return fail(QStringLiteral("folder names take %1 bytes, the header says %2").arg(names_seen).arg(folder_names));
    if (quint32(listing.files.size()) != listing.file_count)
        return fail(QStringLiteral("%1 file records, the header says %2").arg(listing.files.size()).arg(listing.file_count));
    const QList<QByteArray> names = bytes.mid(int(block), int(file_names)).split('\0');
    if (qint64(block) + file_names > bytes.size() || names.size() != listing.files.size() + 1 || !names.last().isEmpty())
        return fail(QStringLiteral("file names do not match the file records"));
    const bool plain = !(listing.flags & 0x4) && !(listing.version == 104 && (listing.flags & 0x100));
    for (int i = 0; i < listing.files.size(); ++i) {
        ListedBsaFile &file = listing.files[i];
        file.name = names[i];
        const quint32 size = file.size & 0x3fffffff;
        if (qint64(file.offset) + size > bytes.size())
            return fail(QStringLiteral("%1's data lies past the end").arg(QString::fromLatin1(file.name)));
        if (plain)
            file.data = bytes.mid(int(file.offset), int(size));
    }
    return listing;
}
