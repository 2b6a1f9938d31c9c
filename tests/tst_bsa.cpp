/*
 * Checks the archives the program writes and its reading of names from real ones. Archives built
 * in memory go through read_bsa_listing(), which gives back folders, files, hashes and data to
 * compare with what went in. Real archives come from a shared fixtures folder: their stored hashes
 * test the hash functions, and text listings beside them give the names read_bsa_names_file() must
 * return. Bad archives must be refused with an exact reason, and damaged bytes must not lead the
 * reader astray. Tests on real archives are skipped when the fixtures are absent.
 */
#include "game/archive_invalidation.h"
#include "game/bsa_file.h"
#include "game/bsa_reader.h"
#include "support/bsa_reader.h"
#include "support/folder_tree.h"
#include "support/test_main.h"

#include <QDirIterator>

namespace tst_bsa {

using namespace ozmarel;

// The environment variable wins over the path compiled in under the same name, so the fixtures can
// be moved without a rebuild.
QString fixtures()
{
    return qEnvironmentVariable("OZMAREL_BSA_FIXTURES", QStringLiteral(OZMAREL_BSA_FIXTURES));
}

// The file names a listing beside the shared archives gives, in its order.
QStringList listed_names(const QString &archive)
{
    // Turns the part of the path after "/bsa-rs/data/" into a flat file name:
    // "tes4_xbox_read_test/normal.bsa" becomes "tes4_xbox_read_test__normal.bsa", so the listing
    // read is "bsa-rs__data__tes4_xbox_read_test__normal.bsa.txt".
    QString listing = archive.section(QStringLiteral("/bsa-rs/data/"), 1);
    listing.replace(QLatin1Char('/'), QStringLiteral("__"));
    QStringList names;
    const QByteArray text = read_file(fixtures() + "/listings/bsa-rs__data__" + listing + ".txt");
    // Blank lines and lines starting with # are passed over. On the others the name is the text
    // before the first tab.
    for (const QByteArray &line : text.split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            names << QString::fromUtf8(line.split('\t').first());
    return names;
}

// The archives the program writes, read back by the format's published rules,
// and the program's reader of archive names on real archives.
class TestBsa : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void invalidation_archive_reads_back()
    {
        const QByteArray bytes = invalidation_archive_bytes();
        const BsaListing listing = read_bsa_listing(bytes);
        QVERIFY2(listing.error.isEmpty(), qPrintable(listing.error));
        QCOMPARE(listing.version, 104u);
        QCOMPARE(listing.flags & 0x3, 0x3u); // folder and file names kept
        QCOMPARE(listing.flags & 0x4, 0u);   // nothing compressed
        QCOMPARE(listing.folder_count, 1u);
        QCOMPARE(listing.file_count, 1u);
        const ListedBsaFile &file = listing.files.first();
        QCOMPARE(file.size, 0u);
        // The one file is empty, so its data would start exactly where the archive ends. An offset
        // equal to the total size shows that nothing follows the names.
        QCOMPARE(qint64(file.offset), qint64(bytes.size()));
        // The hashes stored in the archive must equal those computed again from the names stored
        // beside them.
        QCOMPARE(file.folder_hash, bsa_folder_hash(file.folder));
        QCOMPARE(file.hash, bsa_file_hash(file.name));
    }

    void folders_and_files_read_back_sorted_by_hash()
    {
        // The input is uneven on purpose: capitals, both kinds of slash, spaces in a name, and
        // README with neither extension nor content.
        QList<BsaFolder> folders{
            {"Textures/Armor", {{"b.dds", "dds"}, {"a.nif", "mesh"}, {"Long File Name.wav", "sound"}}},
            {"meshes", {{"x.kf", "kf"}, {"README", ""}}},
            {"sound\\fx", {{"z.mp3", "mp3 data"}}}};
        const BsaListing listing = read_bsa_listing(bsa_bytes(folders));
        QVERIFY2(listing.error.isEmpty(), qPrintable(listing.error));
        QCOMPARE(listing.folder_count, 3u);
        // Keyed by full path, so the contents are compared whatever order the archive lists them
        // in.
        QMap<QByteArray, QByteArray> contents;
        for (const ListedBsaFile &file : listing.files) {
            QCOMPARE(file.folder_hash, bsa_folder_hash(file.folder));
            QCOMPARE(file.hash, bsa_file_hash(file.name));
            contents.insert(file.folder + '\\' + file.name, file.data);
        }
        // Names come back in lower case with backslashes: "Textures/Armor" and "Long File
        // Name.wav" give "textures\armor\long file name.wav".
        const QMap<QByteArray, QByteArray> expected{{"textures\\armor\\b.dds", "dds"},
                                                    {"textures\\armor\\a.nif", "mesh"},
                                                    {"textures\\armor\\long file name.wav", "sound"},
                                                    {"meshes\\x.kf", "kf"},
                                                    {"meshes\\readme", ""},
                                                    {"sound\\fx\\z.mp3", "mp3 data"}};
        QCOMPARE(contents, expected);
    }

    void hashes_match_real_archives_data()
    {
        QTest::addColumn<QString>("path");
        const QString root = fixtures();
        // In Qt Test a skip inside a data function also keeps the test that uses the data from
        // running, so it needs no check of its own.
        if (!QFileInfo(root).isDir())
            QSKIP("the shared BSA fixtures are not beside the source tree");
        for (const char *name : {"tes4_xbox_read_test/normal.bsa", "tes4_data_sharing_name_test/share.bsa",
                                    "tes4_compression_test/test_104.bsa", "tes4_compression_mismatch_test/test.bsa"})
            QTest::newRow(name) << root + "/bsa-rs/data/" + name;
    }

    // Hashing the names a real archive stores must give the hashes it stores. This ties
    // bsa_folder_hash() and bsa_file_hash() to archives the program did not write, where comparing
    // its own output with itself would hide a shared mistake.
    void hashes_match_real_archives()
    {
        QFETCH(QString, path);
        const BsaListing listing = read_bsa_listing(read_file(path));
        QVERIFY2(listing.error.isEmpty(), qPrintable(listing.error));
        QVERIFY(!listing.files.isEmpty());
        for (const ListedBsaFile &file : listing.files) {
            QCOMPARE(bsa_folder_hash(file.folder), file.folder_hash);
            QCOMPARE(bsa_file_hash(file.name), file.hash);
        }
    }

    void names_of_real_archives_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<quint32>("version");
        const QString root = fixtures();
        if (!QFileInfo(root).isDir())
            QSKIP("the shared BSA fixtures are not beside the source tree");
        // Each archive is paired with the version its header must report. The last is 103 and the
        // rest are 104, so the reader has to accept both.
        const std::pair<const char *, quint32> archives[] = {
            {"tes4_xbox_read_test/normal.bsa", 104},        {"tes4_xbox_read_test/xbox.bsa", 104},
            {"tes4_xbox_write_test/in.bsa", 104},           {"tes4_xmem_test/xmem.bsa", 104},
            {"tes4_data_sharing_name_test/share.bsa", 104}, {"tes4_compression_test/test_104.bsa", 104},
            {"tes4_compression_mismatch_test/test.bsa", 103}};
        for (const auto &[name, version] : archives)
            QTest::newRow(name) << root + "/bsa-rs/data/" + name << version;
    }

    // Every name, in the archive's order, exactly as the listing beside it has it.
    void names_of_real_archives()
    {
        QFETCH(QString, path);
        QFETCH(quint32, version);
        const auto names = read_bsa_names_file(path);
        QVERIFY2(names, qPrintable(names.error()));
        QCOMPARE(names->version, version);
        const QStringList expected = listed_names(path);
        // An empty listing would make the comparison below worthless, so it fails here first.
        QVERIFY(!expected.isEmpty());
        QCOMPARE(names->files, expected);
    }

    // Each reason is compared word for word. It opens with the archive's bare file name, although
    // the reader is given the full path.
    void foreign_and_broken_archives_are_refused_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        const QString root = fixtures();
        if (!QFileInfo(root).isDir())
            QSKIP("the shared BSA fixtures are not beside the source tree");
        // Version 105 is refused by the name of its game, while version 42 further down gets only
        // its number.
        QTest::newRow("Skyrim SE") << root + "/bsa-rs/data/tes4_compression_test/test_105.bsa"
                                   << "test_105.bsa is an archive of Skyrim Special Edition (version 105), which New "
                                      "Vegas cannot read";
        QTest::newRow("another magic") << root + "/bsa-rs/data/tes4_invalid_test/invalid_magic.bsa"
                                       << "invalid_magic.bsa is not a BSA archive";
        QTest::newRow("version 42") << root + "/bsa-rs/data/tes4_invalid_test/invalid_version.bsa"
                                    << "invalid_version.bsa is a BSA archive of version 42, which New Vegas cannot read";
        QTest::newRow("records past the end") << root + "/bsa-rs/data/tes4_invalid_test/invalid_size.bsa"
                                              << "invalid_size.bsa is damaged: its folder records do not follow "
                                                 "its header";
        QTest::newRow("no names") << root + "/bsa-rs/data/tes4_invalid_test/invalid_exhausted.bsa"
                                  << "invalid_exhausted.bsa keeps no names of its folders or files, so the game "
                                     "cannot find them";
    }

    void foreign_and_broken_archives_are_refused()
    {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        const auto names = read_bsa_names_file(path);
        QVERIFY(!names);
        QCOMPARE(names.error(), reason);
    }

    // The writer's archives read back through the reader, names as written.
    void written_archives_read_back()
    {
        const QByteArray bytes = bsa_bytes({{"Textures/Armor", {{"b.dds", "dds"}, {"A.nif", "mesh"}}},
                                            {"meshes", {{"x.kf", "kf"}}}});
        const auto names = read_bsa_names(bytes, "written.bsa");
        QVERIFY2(names, qPrintable(names.error()));
        // The reader keeps the archive's own order, so a sorted copy is compared.
        QStringList sorted = names->files;
        sorted.sort();
        QCOMPARE(sorted, (QStringList{"meshes\\x.kf", "textures\\armor\\a.nif", "textures\\armor\\b.dds"}));
        // The three files hold "dds", "mesh" and "kf", 3 + 4 + 2 = 9 bytes. Taking these off the
        // archive's size leaves the length of everything up to the end of the names.
        QCOMPARE(bsa_names_length(bytes, "written.bsa").value(), qint64(bytes.size() - 9)); // all but the data
    }

    // Every cut of a real archive short of its names, and every byte of its
    // names' part turned, is read or refused without reading past the bytes.
    void cut_and_turned_archives_are_read_safely()
    {
        const QString path = fixtures() + "/bsa-rs/data/tes4_xbox_read_test/normal.bsa";
        if (!QFileInfo::exists(path))
            QSKIP("the shared BSA fixtures are not beside the source tree");
        const QByteArray whole = read_file(path);
        // The length of the part that ends with the last name. A cut at any shorter length, from 0
        // to names_end - 1, loses something the reader needs and must be refused.
        const qint64 names_end = bsa_names_length(whole, "normal.bsa").value();
        for (int length = 0; length < names_end; ++length) {
            const QByteArray cut = whole.left(length);
            // The cut is copied into an array of its own size, so a read past its end cannot
            // quietly land in the rest of the archive.
            QVERIFY2(!read_bsa_names(QByteArray(cut.constData(), cut.size()), "cut.bsa"), qPrintable(QString::number(length)));
        }
        for (int at = 0; at < names_end; ++at) {
            // A fresh copy each round keeps the damage to one byte. The next line flips all eight
            // of its bits, so 0x00 becomes 0xFF. The result is not checked, because a changed
            // letter in a name may still leave a readable archive.
            QByteArray turned = whole.left(int(names_end));
            turned[at] = char(~turned[at]);
            (void)read_bsa_names(turned, "turned.bsa"); // whatever it finds, it stays inside the bytes
        }
    }
};

OZMAREL_TEST_MAIN(TestBsa)

} // namespace tst_bsa

#include "tst_bsa.moc"
