#include "game/bsa_file.h"

#include "game/bsa_layout.h"

#include <QtEndian>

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

QByteArray bsa_bytes(QList<BsaFolder> folders)
{
    quint32 file_count = 0;
    quint32 folder_names = 0;
    quint32 file_names = 0;
    for (BsaFolder &folder : folders) {
        folder.name = normal_name(folder.name);
        for (BsaFile &file : folder.files)
            file.name = normal_name(file.name);
        std::sort(folder.files.begin(), folder.files.end(), [](const BsaFile &a, const BsaFile &b) {
            return bsa_file_hash(a.name) < bsa_file_hash(b.name);
        });
        file_count += quint32(folder.files.size());
        folder_names += quint32(folder.name.size()) + 1;
        for (const BsaFile &file : folder.files)
            file_names += quint32(file.name.size()) + 1;
    }
    std::sort(folders.begin(), folders.end(), [](const BsaFolder &a, const BsaFolder &b) {
        return bsa_folder_hash(a.name) < bsa_folder_hash(b.name);
    });

    QByteArray out(kMagic, 4);
    for (const quint32 value : {kVersion, kHeaderSize, kFolderNames | kFileNames, quint32(folders.size()), file_count,
                                folder_names, file_names, 0u})
        put32(out, value);

    // Each folder's block: its name (length byte, name, NUL), then its file records.
    const quint32 blocks_start = kHeaderSize + kFolderRecordSize * quint32(folders.size());
    quint32 block = blocks_start;
    for (const BsaFolder &folder : folders) {
        put64(out, bsa_folder_hash(folder.name));
        put32(out, quint32(folder.files.size()));
        put32(out, block + file_names); // the format counts this offset with the file names' length added
        block += 1 + quint32(folder.name.size()) + 1 + kFileRecordSize * quint32(folder.files.size());
    }
    quint32 data = block + file_names;
    for (const BsaFolder &folder : folders) {
        out.append(char(folder.name.size() + 1));
        out.append(folder.name).append('\0');
        for (const BsaFile &file : folder.files) {
            put64(out, bsa_file_hash(file.name));
            put32(out, quint32(file.data.size()));
            put32(out, data);
            data += quint32(file.data.size());
        }
    }
    for (const BsaFolder &folder : folders)
        for (const BsaFile &file : folder.files)
            out.append(file.name).append('\0');
    for (const BsaFolder &folder : folders)
        for (const BsaFile &file : folder.files)
            out.append(file.data);
    return out;
}

} // namespace ozmarel
