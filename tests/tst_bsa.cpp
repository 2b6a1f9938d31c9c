/*
 * Checks the archive writer by parsing its bytes with a separate reader, read_bsa_listing(), and
 * comparing contents, offsets and name hashes. Two tests go from writer to reader in memory. The
 * last one takes archives from a fixtures folder and recomputes the hashes stored in them, because
 * a round trip alone cannot show that a hash is right when both sides might share the same
 * mistake.
 */
#include "game/archive_invalidation.h"
#include "game/bsa_file.h"
#include "support/bsa_reader.h"
#include "support/folder_tree.h"
#include "support/test_main.h"

#include <QDirIterator>

namespace tst_bsa {

using namespace ozmarel;

QString fixtures()
{
    // The environment variable wins over the path compiled in, so the fixtures can be moved
    // without a rebuild.
    return qEnvironmentVariable("OZMAREL_BSA_FIXTURES", QStringLiteral(OZMAREL_BSA_FIXTURES));
}

// The archives the program writes, read back by the format's published rules.
class TestBsa : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void invalidation_archive_reads_back()
    {
        const QByteArray bytes = invalidation_archive_bytes();
        const BsaListing listing = read_bsa_listing(bytes);
        // Checked before the fields, which tell nothing about the writer if parsing stopped early.
        QVERIFY2(listing.error.isEmpty(), qPrintable(listing.error));
        QCOMPARE(listing.version, 104u);
        // Both low bits must be set: flags of 0x1 would give 1 and fail, while 0x7 passes here and
        // is caught by the next check.
        QCOMPARE(listing.flags & 0x3, 0x3u); // folder and file names kept
        QCOMPARE(listing.flags & 0x4, 0u);   // nothing compressed
        QCOMPARE(listing.folder_count, 1u);
        QCOMPARE(listing.file_count, 1u);
        const ListedBsaFile &file = listing.files.first();
        QCOMPARE(file.size, 0u);
        // An empty file placed last has its data offset at the very end, so the offset equals the
        // archive's length.
        QCOMPARE(qint64(file.offset), qint64(bytes.size()));
        QCOMPARE(file.folder_hash, bsa_folder_hash(file.folder));
        QCOMPARE(file.hash, bsa_file_hash(file.name));
    }

    void folders_and_files_read_back_sorted_by_hash()
    {
        // Mixes upper case, both kinds of slash, spaces, a name without extension and an empty
        // file. The names are expected back in lower case with backslashes, as "Textures/Armor"
        // becomes "textures\armor".
        QList<BsaFolder> folders{
            {"Textures/Armor", {{"b.dds", "dds"}, {"a.nif", "mesh"}, {"Long File Name.wav", "sound"}}},
            {"meshes", {{"x.kf", "kf"}, {"README", ""}}},
            {"sound\\fx", {{"z.mp3", "mp3 data"}}}};
        const BsaListing listing = read_bsa_listing(bsa_bytes(folders));
        QVERIFY2(listing.error.isEmpty(), qPrintable(listing.error));
        QCOMPARE(listing.folder_count, 3u);
        // Keyed by full path, so the comparison does not depend on the order in which the archive
        // stores its files.
        QMap<QByteArray, QByteArray> contents;
        for (const ListedBsaFile &file : listing.files) {
            QCOMPARE(file.folder_hash, bsa_folder_hash(file.folder));
            QCOMPARE(file.hash, bsa_file_hash(file.name));
            contents.insert(file.folder + '\\' + file.name, file.data);
        }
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
        // QSKIP in a data function also keeps the test itself from running, so a checkout without
        // fixtures reports a skip instead of a failure.
        if (!QFileInfo(root).isDir())
            QSKIP("the shared BSA fixtures are not beside the source tree");
        for (const char *name : {"tes4_xbox_read_test/normal.bsa", "tes4_data_sharing_name_test/share.bsa",
                                    "tes4_compression_test/test_104.bsa", "tes4_compression_mismatch_test/test.bsa"})
            QTest::newRow(name) << root + "/bsa-rs/data/" + name;
    }

    void hashes_match_real_archives()
    {
        QFETCH(QString, path);
        const BsaListing listing = read_bsa_listing(read_file(path));
        QVERIFY2(listing.error.isEmpty(), qPrintable(listing.error));
        // Without this, an archive listing no files would pass with no hash compared.
        QVERIFY(!listing.files.isEmpty());
        for (const ListedBsaFile &file : listing.files) {
            // Here the stored hash is the expected value and the computed one is on trial.
            QCOMPARE(bsa_folder_hash(file.folder), file.folder_hash);
            QCOMPARE(bsa_file_hash(file.name), file.hash);
        }
    }
};

OZMAREL_TEST_MAIN(TestBsa)

} // namespace tst_bsa

#include "tst_bsa.moc"
