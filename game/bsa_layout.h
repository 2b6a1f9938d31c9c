#pragma once

#include <QtGlobal>

namespace ozmarel::bsa_layout {

// The layout of Bethesda's archives of versions 103 and 104, which the BSA
// writer and reader share: a 36-byte header, a 16-byte record per folder, then
// each folder's block (its name as a length byte, the name and a NUL, then a
// 16-byte record per file), then every file name with its NUL.
constexpr char kMagic[4] = {'B', 'S', 'A', '\0'};
constexpr quint32 kOblivionVersion = 103;
constexpr quint32 kVersion = 104; // Fallout 3 and New Vegas
constexpr quint32 kSkyrimSpecialVersion = 105;
constexpr quint32 kHeaderSize = 36;
constexpr quint32 kFolderRecordSize = 16;
constexpr quint32 kFileRecordSize = 16;

// Where the header keeps each field.
constexpr int kVersionAt = 4;
constexpr int kFoldersOffsetAt = 8;
constexpr int kFlagsAt = 12;
constexpr int kFolderCountAt = 16;
constexpr int kFileCountAt = 20;
constexpr int kFolderNamesLengthAt = 24;
constexpr int kFileNamesLengthAt = 28;
constexpr int kFileFlagsAt = 32;

// A folder record: its hash (8 bytes), its file count, its block's offset.
constexpr int kFolderCountInRecord = 8;
constexpr int kFolderOffsetInRecord = 12;

// Archive flags.
constexpr quint32 kFolderNames = 0x1;
constexpr quint32 kFileNames = 0x2;
constexpr quint32 kCompressedByDefault = 0x4;
constexpr quint32 kXboxArchive = 0x40;
constexpr quint32 kEmbeddedNames = 0x100;
constexpr quint32 kXMemCodec = 0x200; // the Xbox's compression, not zlib // version 104: each file's data starts with its path

// A file record's size field: this bit turns the archive's default compression around.
constexpr quint32 kFlipCompression = 0x40000000;
constexpr quint32 kStoredSizeMask = 0x3fffffff;

} // namespace ozmarel::bsa_layout
