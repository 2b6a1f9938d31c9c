/*
 * Builds BSA archives from a directive and staged files, and reads real ones, checking what comes
 * out member by member. staging() prepares the directive, the files on disk and the expected
 * contents; build_list_bsa() writes the archive and members_of() reads it back into a map to
 * compare. A built archive is also parsed by read_bsa_listing(), so that a mistake shared by the
 * program's writer and reader would still show. Real archives are held against listings of sizes
 * and checksums, and those tests skip when the fixtures folder is absent.
 */
#include "game/bsa_file.h"
#include "game/bsa_reader.h"
#include "modlist/list_bsa.h"
#include "modlist/list_hash.h"
#include "support/bsa_reader.h"
#include "support/folder_tree.h"
#include "support/test_main.h"

#include <QDir>

#include <zlib.h>

namespace tst_list_bsa {

using namespace ozmarel;

// The BSA archives a list asks for: built with the list's flags, each file
// stored or compressed with zlib as its state says, read back member by member
// and checked against what was staged; and the reader of members on real archives.

QString fixtures()
{
    // The environment variable wins over the path compiled in, even when it is set but empty.
    return qEnvironmentVariable("OZMAREL_BSA_FIXTURES", QStringLiteral(OZMAREL_BSA_FIXTURES));
}

struct Member {
    quint32 size = 0;
    quint32 crc = 0;
};

// The listing's file name is the archive's path below bsa-rs/data with each slash turned into two
// underscores: tes4_compression_test/test_104.bsa is described in
// bsa-rs__data__tes4_compression_test__test_104.bsa.txt.
QMap<QString, Member> listed_members(const QString &archive)
{
    QString listing = archive.section(QStringLiteral("/bsa-rs/data/"), 1);
    listing.replace(QLatin1Char('/'), QStringLiteral("__"));
    QMap<QString, Member> members;
    const QByteArray text = read_file(fixtures() + "/listings/bsa-rs__data__" + listing + ".txt");
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> columns = line.split('\t');
        // Passes over heading lines and short ones, such as the empty piece after a final line
        // break. Of the columns used, the first is the name, the fourth the size in decimal and
        // the fifth the CRC-32 in hexadecimal.
        if (line.startsWith('#') || columns.size() < 5)
            continue;
        members.insert(QString::fromUtf8(columns[0]), Member{columns[3].toUInt(), columns[4].toUInt(nullptr, 16)});
    }
    return members;
}

quint32 crc_of(const QByteArray &bytes)
{
    return quint32(crc32(0, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size())));
}

// Repetitive text that compresses well, yet differs from piece to piece because each ends with the
// length so far: for seed a it starts "texture data a0", then "texture data a15". The last piece
// is cut to give exactly the size asked for.
QByteArray text(int size, char seed)
{
    QByteArray bytes;
    while (bytes.size() < size)
        bytes += QByteArray("texture data ") + seed + QByteArray::number(bytes.size());
    return bytes.left(size);
}

// A CreateBSA of three files, one at the archive's root, and their staged copies.
struct Staging {
    Directive directive;
    QHash<QString, StagedFile> staged;
    QMap<QString, QByteArray> contents; // by path in the archive, as the reader gives it
};

Staging staging(const QString &root, quint32 archive_flags, bool flip_sound)
{
    Staging made;
    made.directive.kind = DirectiveKind::CreateBSA;
    made.directive.to = QStringLiteral("mods/A/A.bsa");
    made.directive.bsa.version = 104;
    made.directive.bsa.archive_flags = archive_flags;
    made.directive.bsa.file_flags = 0x10b;
    const QList<std::pair<QString, QByteArray>> files{{QStringLiteral("textures\\signs\\a.dds"), text(5000, 'a')},
                                                      {QStringLiteral("sound\\fx\\b.wav"), text(300, 'b')},
                                                      {QStringLiteral("readme.txt"), "plain"}};
    for (const auto &[path, bytes] : files) {
        // Copied before the replacement, which works in place, because the path with backslashes
        // is still needed as the key of the contents.
        const QString on_disk = root + QStringLiteral("/TEMP_BSA_FILES/t1/") + QString(path).replace('\\', '/');
        write_file(on_disk, bytes);
        made.directive.bsa.files.append(
            BsaFileState{QString(path).replace('\\', '/'), flip_sound && path.startsWith(QStringLiteral("sound"))});
        // The hash is taken from the bytes in memory, so a later change to the file on disk no
        // longer matches it.
        made.staged.insert(staged_key(path), StagedFile{on_disk, list_hash(bytes)});
        made.contents.insert(path, bytes);
    }
    return made;
}

// A failed read drops the members gathered so far and gives one entry named "error", so a failed
// comparison shows the reason instead of a shorter map.
QMap<QString, QByteArray> members_of(const QString &path)
{
    QMap<QString, QByteArray> members;
    const Status read = read_bsa_members(path, [&](const QString &name, const QByteArray &data) {
        members.insert(name, data);
        return success();
    });
    return read ? members : QMap<QString, QByteArray>{{QStringLiteral("error"), read.error().toUtf8()}};
}

class ListBsaTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { fresh_home(); }

    void members_of_real_archives_data()
    {
        QTest::addColumn<QString>("path");
        const QString root = fixtures();
        if (!QFileInfo(root).isDir())
            QSKIP("the shared BSA fixtures are not beside the source tree");
        for (const char *name : {"tes4_xbox_read_test/normal.bsa",
                                 "tes4_data_sharing_name_test/share.bsa", "tes4_compression_test/test_104.bsa",
                                 "tes4_compression_mismatch_test/test.bsa"})
            QTest::newRow(name) << root + "/bsa-rs/data/" + name;
    }
    // Every member, compressed or not, with the size and CRC-32 its listing gives.
    void members_of_real_archives()
    {
        QFETCH(QString, path);
        const QMap<QString, Member> expected = listed_members(path);
        // Without this, a missing or empty listing would be reported as a difference in names.
        QVERIFY(!expected.isEmpty());
        const QMap<QString, QByteArray> members = members_of(path);
        // Both maps are sorted by key, so this finds missing and extra members alike, and the loop
        // below can look up each name in the listing.
        QCOMPARE(members.keys(), expected.keys());
        for (auto it = members.begin(); it != members.end(); ++it) {
            QCOMPARE(quint32(it.value().size()), expected[it.key()].size);
            QCOMPARE(crc_of(it.value()), expected[it.key()].crc);
        }
    }

    void xbox_archives_are_refused()
    {
        if (!QFileInfo(fixtures()).isDir())
            QSKIP("the shared BSA fixtures are not beside the source tree");
        const QString path = fixtures() + "/bsa-rs/data/tes4_xmem_test/xmem.bsa";
        const Status read = read_bsa_members(path, [](const QString &, const QByteArray &) { return success(); });
        QCOMPARE(read.error(), QStringLiteral("xmem.bsa is an archive of the Xbox 360, which Ozmarel does not read"));
    }

    // Bit 0x4 compresses files by default and 0x100 puts each file's path before its data.
    // Flipping the sound file inverts the default for that file alone: with 0x7 it is stored while
    // the other two are compressed, and with 0x3 the reverse.
    void built_as_the_list_says_data()
    {
        QTest::addColumn<quint32>("flags");
        QTest::addColumn<bool>("flip_sound");
        QTest::newRow("stored") << 0x3u << false;
        QTest::newRow("compressed, sound stored") << 0x7u << true;
        QTest::newRow("stored, sound compressed") << 0x3u << true;
        QTest::newRow("compressed with embedded names") << 0x107u << false;
        QTest::newRow("stored with embedded names, sound flipped") << 0x183u << true;
    }
    void built_as_the_list_says()
    {
        QFETCH(quint32, flags);
        QFETCH(bool, flip_sound);
        const QString root = QDir::homePath() + QStringLiteral("/setup");
        const Staging made = staging(root, flags, flip_sound);
        const QString target = root + QStringLiteral("/mods/A/A.bsa");
        const Status built = build_list_bsa(made.directive, made.staged, target);
        QVERIFY2(built, qPrintable(built.error()));
        QCOMPARE(members_of(target), made.contents);

        // Read apart from the program's reader: the header and each record's compression bit.
        const QByteArray bytes = read_file(target);
        const BsaListing listing = read_bsa_listing(bytes);
        QVERIFY2(listing.error.isEmpty(), qPrintable(listing.error));
        QCOMPARE(listing.version, 104u);
        QCOMPARE(listing.flags, flags);
        // The file flags are read straight from the header, as the 32-bit little-endian number at
        // byte 32.
        QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 32), 0x10bu);
        QCOMPARE(listing.file_count, 3u);
        for (const ListedBsaFile &file : listing.files) {
            // This bit of the size field is no part of the size: it says the file goes against the
            // archive's default.
            const bool flipped = file.size & 0x40000000;
            QCOMPARE(flipped, flip_sound && file.folder == "sound\\fx");
            // Unequal means compressed: with flags 0x3 the default is false, so a flipped file
            // gives true; with 0x7 a flipped file gives false.
            const bool compressed = bool(flags & 0x4) != flipped;
            int at = int(file.offset);
            if (flags & 0x100) {
                const QByteArray path = file.folder.isEmpty() ? file.name : file.folder + '\\' + file.name;
                // One length byte comes before the path. For sound\fx\b.wav it is 14, so the
                // file's data starts 15 bytes after the record's offset. The cast keeps a length
                // above 127 from turning negative.
                QCOMPARE(bytes.mid(at + 1, quint8(bytes[at])), path);
                at += 1 + quint8(bytes[at]);
            }
            if (compressed)
                QCOMPARE(quint8(bytes[at + 4]), quint8(0x78)); // a zlib stream after the original size
        }
        // The temporary file beside the target must be gone once the build has succeeded.
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/mods/A/A.bsa.part")));
    }

    // Three refusals in a row on one staging, each adding a fault to those before it, so the order
    // of the steps matters.
    void staged_files_that_differ_are_refused()
    {
        const QString root = QDir::homePath() + QStringLiteral("/setup");
        Staging made = staging(root, 0x7, false);
        const QString target = root + QStringLiteral("/mods/A/A.bsa");
        write_file(made.staged[staged_key(QStringLiteral("readme.txt"))].path, "changed");
        QCOMPARE(build_list_bsa(made.directive, made.staged, target).error(),
                 QStringLiteral("The BSA mods/A/A.bsa holds readme.txt, which is not the file the list staged for it"));
        // Hidden files are listed too, so neither the archive nor a partly written one may be left
        // behind.
        QCOMPARE(QDir(root + QStringLiteral("/mods/A")).entryList(QDir::Files | QDir::Hidden), QStringList());

        made.staged.remove(staged_key(QStringLiteral("readme.txt")));
        QCOMPARE(build_list_bsa(made.directive, made.staged, target).error(),
                 QStringLiteral("The list stages no file readme.txt for the BSA mods/A/A.bsa"));
        // readme.txt is still missing from the staged files here, so this error also shows that
        // the version is checked before the files are looked up.
        made.directive.bsa.version = 105;
        QCOMPARE(build_list_bsa(made.directive, made.staged, target).error(),
                 QStringLiteral("mods/A/A.bsa is a BSA of version 105, which Ozmarel does not build"));
        QVERIFY(!QFileInfo::exists(target));
    }
};

OZMAREL_TEST_MAIN(ListBsaTest)

} // namespace tst_list_bsa

#include "tst_list_bsa.moc"
