/*
 * Checks the plan made for a mod list and the parts it rests on. Hash texts, list paths, the cache
 * of download hashes and the JSON reader are called directly; the rest goes through the bench
 * program, whose printed plan, status line and exit code are compared. ModlistBuilder makes most
 * of the lists, and the tests put downloads and game files where the program looks for them on its
 * own. What is on disk decides the result, so those files and the settings have to be written
 * before bench() is called.
 */
#include "core/data_files.h"
#include "downloads/download_queue.h"
#include "modlist/download_hashes.h"
#include "modlist/list_hash.h"
#include "modlist/list_path.h"
#include "modlist/modlist_document.h"
#include "support/bench_run.h"
#include "settings/settings_file.h"
#include "support/folder_tree.h"
#include "support/game_fixture.h"
#include "support/modlist_builder.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>

namespace tst_modlist_plan {

using namespace ozmarel;
using Json = ModlistBuilder::Json;

// Planning a Wabbajack list, through ozmarel-bench as a player runs it: where
// each archive comes from, what cannot be built, the room it takes, and the
// lists refused before anything is looked at.

QString downloads_folder()
{
    // The bench runs are given only the list's path, so the archives a test places must lie in the
    // folder the program uses by default.
    return DownloadQueue::default_folder();
}

// Each call uses the same path and removes what was there, so nothing of an earlier list remains.
// If the write fails, the returned path is empty.
QString write_list(const ModlistBuilder &list)
{
    const QString path = QDir::homePath() + QStringLiteral("/lists/Test.wabbajack");
    QFile::remove(path);
    return list.write(path) ? path : QString();
}

// A list of one mod with one file from each archive source.
ModlistBuilder four_source_list()
{
    ModlistBuilder list(QStringLiteral("Four Sources"));
    // The tests look for this archive by its content, so the bytes must stay the same as those the
    // plan test writes into the downloads folder.
    const QByteArray present("present archive bytes");
    const QString present_hash = list.add_archive(QStringLiteral("Present.7z"), present,
                                                  ModlistBuilder::nexus_state(100, 200));
    const QString nexus_hash = list.add_archive(QStringLiteral("Nexus.zip"), QByteArray(1000, 'n'),
                                                ModlistBuilder::nexus_state(123, 456));
    const QString http_hash = list.add_archive(QStringLiteral("Direct.zip"), QByteArray(30, 'h'),
                                               ModlistBuilder::http_state(QStringLiteral("https://example.org/d.zip")));
    // The hash of these bytes stands both in the archive record and in its state. The test of the
    // game's files writes the same eight bytes as the matching version.
    const QByteArray game("game esm");
    const QString game_hash = list.add_archive(
        QStringLiteral("Data_FalloutNV.esm"), game,
        ModlistBuilder::game_file_state(QStringLiteral("Data\\FalloutNV.esm"), ModlistBuilder::hash_text(game)));
    const QString manual_hash = list.add_archive(QStringLiteral("Manual.rar"), QByteArray(7, 'm'),
                                                 ModlistBuilder::manual_state(QStringLiteral("https://example.org/m")));
    // No directive takes a file from this archive, yet the plan still lists it and counts its 5
    // bytes as a download.
    list.add_archive(QStringLiteral("Mega.7z"), QByteArray(5, 'g'),
                     Json{{"$type", "MegaDownloader, Wabbajack.Lib"}, {"Url", "https://mega.nz/file/x"}});
    list.add_from_archive(QStringLiteral("mods\\A\\a.esp"), present_hash, {QStringLiteral("a.esp")}, "aaaa");
    list.add_from_archive(QStringLiteral("mods\\A\\b.esp"), nexus_hash, {QStringLiteral("b.esp")}, "bb");
    // An empty path inside the archive makes the download itself the file, so the content is the
    // same 30 bytes as Direct.zip.
    list.add_from_archive(QStringLiteral("mods\\A\\c.txt"), http_hash, {}, QByteArray(30, 'h'));
    list.add_from_archive(QStringLiteral("Stock Game\\Data\\FalloutNV.esm"), game_hash, {}, game);
    list.add_from_archive(QStringLiteral("mods\\A\\m.txt"), manual_hash, {QStringLiteral("m.txt")}, "m");
    list.add_inline(QStringLiteral("profiles\\Main\\plugins.txt"), "*a.esp\r\n");
    return list;
}

class ModlistPlanTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init() before each test function and before each data row, so the rows below
    // do not build on one another.
    void init() { fresh_home(); }

    void hashes_are_written_as_lists_write_them()
    {
        // The text and the number on the next line belong to the same hash, that of empty input,
        // so writing and reading are both pinned to a fixed value.
        QCOMPARE(list_hash_text(list_hash(QByteArray())), QStringLiteral("menYUTfbRu8="));
        QCOMPARE(parse_list_hash(QStringLiteral("menYUTfbRu8=")), std::optional<quint64>(0xEF46DB3751D8E999ull));
        const QByteArray bytes("a file of the list");
        // The builder's hash text has to agree with list_hash(); otherwise the lists made for the
        // tests would not match the files put on disk.
        QCOMPARE(list_hash_text(list_hash(bytes)), ModlistBuilder::hash_text(bytes));
        // A 64-bit hash is 8 bytes, which Base64 writes as 12 characters with one "=" at the end.
        // The first text lacks that sign, the second has a character outside the alphabet, and
        // neither may be read as some other number.
        QVERIFY(!parse_list_hash(QStringLiteral("menYUTfbRu8")));
        QVERIFY(!parse_list_hash(QStringLiteral("me*YUTfbRu8=")));
    }

    void paths_stay_inside_the_setup_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("safe"); // empty: refused
        QTest::newRow("backslashes") << "mods\\A\\a.esp" << "mods/A/a.esp";
        // Both kinds of slash separate parts, and a run of them counts as one.
        QTest::newRow("mixed, doubled") << "mods//A\\\\b/c.dds" << "mods/A/b/c.dds";
        // Only a part that is exactly ".." leads upwards. Two dots within a name, or one at its
        // start, are ordinary file names and must be kept.
        QTest::newRow("dots in names") << "mods\\A..B\\.hidden" << "mods/A..B/.hidden";
        QTest::newRow("parent") << "mods\\..\\..\\etc\\passwd" << "";
        // This path would end at mods and not leave the setup, but it is refused as well: a ".."
        // part is not resolved, wherever it stands.
        QTest::newRow("parent at the end") << "mods\\A\\.." << "";
        QTest::newRow("absolute") << "/etc/passwd" << "";
        QTest::newRow("absolute backslash") << "\\Windows\\win.ini" << "";
        QTest::newRow("drive letter") << "C:\\Games\\x.esp" << "";
        // A colon is refused in later parts too, not just at the start of the path.
        QTest::newRow("drive letter later") << "mods\\D:x" << "";
        QTest::newRow("empty") << "" << "";
        // Once the separators are gone no part is left to name a file, so this counts as empty.
        QTest::newRow("only separators") << "\\/" << "";
    }
    void paths_stay_inside_the_setup()
    {
        QFETCH(QString, path);
        QFETCH(QString, safe);
        // A refused path has no value and becomes a null QString, which Qt compares as equal to
        // the empty string in the row.
        QCOMPARE(safe_list_path(path).value_or(QString()), safe);
    }

    void plan_names_where_each_archive_comes_from()
    {
        // The list calls this archive Present.7z. The plan must find it under another name, by
        // size and hash.
        QVERIFY(write_file(downloads_folder() + QStringLiteral("/Renamed by hand.7z"), "present archive bytes"));
        // Same size, other bytes: not the archive.
        QVERIFY(write_file(downloads_folder() + QStringLiteral("/Nexus.zip"), QByteArray(1000, 'x')));
        const QString path = write_list(four_source_list());
        const BenchRun run = bench({QStringLiteral("modlist"), QStringLiteral("plan"), path});
        // The downloads are Nexus.zip 1000, Direct.zip 30, Manual.rar 7 and Mega.7z 5, together
        // 1042 bytes; the archive already present and the game's file cost nothing. The files to
        // place have 4 + 2 + 30 + 8 + 1 + 8 = 53 bytes, and 1042 + 53 gives the 1095 bytes on
        // disk.
        QCOMPARE(run.output, QStringLiteral("archive Present.7z: present\n"
                                            "archive Nexus.zip: nexus 123 456\n"
                                            "archive Direct.zip: url https://example.org/d.zip\n"
                                            "archive Data_FalloutNV.esm: game Data/FalloutNV.esm\n"
                                            "archive Manual.rar: manual https://example.org/m\n"
                                            "archive Mega.7z: manual https://mega.nz/file/x\n"
                                            "needs: 6 archives, 1042 bytes to download, 1095 bytes on disk\n"));
        // No game folder has been saved in the settings here, and the plan still succeeds with the
        // game's file in the list.
        QCOMPARE(run.exit_code, 0);
    }

    // The game's own files a list takes are looked for in the game folder, in
    // any case, and must be the list's version of them.
    void game_files_are_checked_against_the_game_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("exit_code");
        QTest::newRow("the list's version") << "falloutnv.ESM" << QByteArray("game esm") << 0;
        // The changed file has eight bytes like the right one, so its size gives nothing away and
        // the content has to be compared.
        QTest::newRow("another version") << "FalloutNV.esm" << QByteArray("game esx") << 1;
        QTest::newRow("missing") << "Other.esm" << QByteArray("game esm") << 1;
    }
    void game_files_are_checked_against_the_game()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(int, exit_code);
        const FakeGame game = make_fake_game(QDir::homePath());
        // The bench run learns of the game folder from the saved settings, so they must be written
        // before it starts.
        QVERIFY(save_settings(config_file_path(), {}, game.game_folder));
        QVERIFY(write_file(game.data_folder + QLatin1Char('/') + name, bytes));
        const BenchRun run = bench({QStringLiteral("modlist"), QStringLiteral("plan"), write_list(four_source_list())});
        QCOMPARE(run.exit_code, exit_code);
        // The plan names the game's file in all three rows; a wrong or missing file shows up only
        // in the status and the exit code.
        QVERIFY(run.output.contains(QStringLiteral("archive Data_FalloutNV.esm: game Data/FalloutNV.esm\n")));
        if (exit_code)
            QVERIFY2(run.output.endsWith(QStringLiteral(
                         "Status: Error - The list Four Sources takes the game's own Data/FalloutNV.esm, which the "
                         "game folder lacks or holds in another version (a missing DLC or a changed game)\n")),
                     qPrintable(run.output));
    }

    // The hashes of the downloads folder are kept by path, size and time: a
    // second plan reads no archive again, a changed file is read again.
    void downloads_are_hashed_once()
    {
        const QString archive = downloads_folder() + QStringLiteral("/A.7z");
        QVERIFY(write_file(archive, "archive one"));
        QVERIFY(write_file(downloads_folder() + QStringLiteral("/B.7z"), "archive two"));
        const quint64 hash = list_hash("archive one");
        {
            DownloadHashes hashes(downloads_folder(), DownloadHashes::default_cache_file());
            // Both files have 11 bytes, so the size cannot tell them apart and both are hashed,
            // although only one is asked for.
            QCOMPARE(hashes.find(11, hash), archive);
            QCOMPARE(hashes.files_hashed(), 2);
            // The hashes reach the next object only through the cache file. The braces end this
            // object's life, so the second one has nothing but that file to start from.
            QVERIFY(hashes.save());
        }
        {
            DownloadHashes hashes(downloads_folder(), DownloadHashes::default_cache_file());
            QCOMPARE(hashes.find(11, hash), archive);
            QCOMPARE(hashes.find(11, list_hash("archive two")), downloads_folder() + QStringLiteral("/B.7z"));
            // Both answers come from the cache, and no file was read.
            QCOMPARE(hashes.files_hashed(), 0);
        }
        // Path and size stay as they were, which leaves the time as the only sign that the file
        // changed.
        QVERIFY(write_file(archive, "archive 1ne"));
        QFile file(archive);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The rewrite may come so soon after the first one that the file system records the same
        // time. Setting it 100 seconds back makes the times differ for certain. The file is opened
        // for reading and writing because opening it for writing alone would empty it.
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-100), QFileDevice::FileModificationTime));
        file.close();
        DownloadHashes hashes(downloads_folder(), DownloadHashes::default_cache_file());
        QCOMPARE(hashes.find(11, hash), QString());
        // Only A.7z is read again; the hash of B.7z still comes from the cache saved by the first
        // object.
        QCOMPARE(hashes.files_hashed(), 1);
    }

    void kinds_that_cannot_be_built_refuse_the_list()
    {
        ModlistBuilder list(QStringLiteral("Textures"));
        const QString hash = list.add_archive(QStringLiteral("T.7z"), "t", ModlistBuilder::nexus_state(1, 2));
        list.add_from_archive(QStringLiteral("mods\\T\\t.esp"), hash, {QStringLiteral("t.esp")}, "e");
        // Two targets in different mods, so the status has to add up the files of one kind and
        // still name both folders.
        for (const char *to : {"mods\\T\\a.dds", "mods\\U\\b.dds"})
            list.add_directive(Json{{"$type", "TransformedTexture"}, {"Hash", "menYUTfbRu8="}, {"Size", 1},
                                    {"To", to}, {"ArchiveHashPath", Json::array({hash.toStdString(), "a.dds"})}});
        list.add_directive(Json{{"$type", "MergedPatch, Wabbajack.Lib"}, {"Hash", "menYUTfbRu8="}, {"Size", 1},
                                {"To", "mods\\M\\merged.esp"}});
        const BenchRun run = bench({QStringLiteral("modlist"), QStringLiteral("plan"), write_list(list)});
        // The whole plan is printed before the refusal. The disk size is 1 byte for the archive
        // and 1 for t.esp; the three files that cannot be built have a size of 1 each and are left
        // out. The part of a type name after the comma is dropped as well.
        QCOMPARE(run.output.section(QLatin1Char('\n'), 0, 3),
                 QStringLiteral("archive T.7z: nexus 1 2\n"
                                "unsupported TransformedTexture: 2 files\n"
                                "unsupported MergedPatch: 1 files\n"
                                "needs: 1 archives, 1 bytes to download, 2 bytes on disk"));
        QCOMPARE(run.output.section(QLatin1Char('\n'), 4),
                 QStringLiteral("Status: Error - The list Textures needs what Ozmarel cannot build: "
                                "2 TransformedTexture files (in T, U); 1 MergedPatch files (in M)\n"));
        QCOMPARE(run.exit_code, 1);
    }

    void lists_that_cannot_be_installed_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("status");
        const QString hash = ModlistBuilder::hash_text("x");
        const Json state = ModlistBuilder::nexus_state(1, 2);
        // The list is complete apart from the target path: the archive is listed and its content
        // fits. A refusal can therefore only come from the path under test.
        auto with_to = [&](const char *to) {
            ModlistBuilder list(QStringLiteral("Escape"));
            list.add_archive(QStringLiteral("X.7z"), "x", state);
            list.add_from_archive(QString::fromUtf8(to), hash, {QStringLiteral("x")}, "x");
            return list.bytes();
        };
        QTest::newRow("parent folders") << with_to("mods\\..\\..\\.bashrc")
                                        << "Test.wabbajack cannot be installed: directive 0 (mods\\..\\..\\.bashrc) "
                                           "leads outside the setup (mods\\..\\..\\.bashrc)";
        QTest::newRow("absolute") << with_to("/tmp/evil") << "Test.wabbajack cannot be installed: directive 0 "
                                                             "(/tmp/evil) leads outside the setup (/tmp/evil)";
        QTest::newRow("drive letter") << with_to("C:\\evil.dll")
                                      << "Test.wabbajack cannot be installed: directive 0 (C:\\evil.dll) leads "
                                         "outside the setup (C:\\evil.dll)";
        ModlistBuilder skyrim(QStringLiteral("Skyrim List"), QStringLiteral("SkyrimSpecialEdition"));
        QTest::newRow("another game") << skyrim.bytes()
                                      << "Test.wabbajack cannot be installed: it is a list for SkyrimSpecialEdition, "
                                         "not for Fallout: New Vegas";
        // Problems met while reading the list are reported under the file's name; those found in a
        // list that has been read, further down, under the list's own name.
        QTest::newRow("not a zip") << QByteArray("not a list at all")
                                   << "Test.wabbajack is damaged: it is not a ZIP archive that can be read";
        QTest::newRow("no list inside") << build_zip({zip_member("readme.txt", "hello")})
                                        << "Test.wabbajack is damaged: it holds no modlist";
        QTest::newRow("damaged json") << build_zip({zip_member("modlist", "{\"Archives\": [")})
                                      << "Test.wabbajack is damaged: its list is not JSON that can be read";
        QByteArray cut = skyrim.bytes();
        // A ZIP ends with its end record, 22 bytes long when it has no comment. Cutting 30 bytes
        // removes it, and the directory of entries can no longer be found.
        cut.chop(30);
        QTest::newRow("cut short") << cut << "Test.wabbajack is damaged: it is not a ZIP archive that can be read";
        ModlistBuilder bad_hash(QStringLiteral("Hash"));
        // add_archive_record() takes the hash as text, so a value that no content could give can
        // be put into the list.
        bad_hash.add_archive_record(QStringLiteral("X.7z"), 1, QStringLiteral("not a hash"), state);
        QTest::newRow("unreadable hash") << bad_hash.bytes()
                                         << "Test.wabbajack cannot be installed: archive X.7z has no readable Hash";
        ModlistBuilder orphan(QStringLiteral("Orphan"));
        // The directive refers to a hash for which no archive was added to this list.
        orphan.add_from_archive(QStringLiteral("mods\\A\\a.esp"), hash, {QStringLiteral("a.esp")}, "a");
        QTest::newRow("unknown archive")
            << orphan.bytes() << "The list Orphan is damaged: mods/A/a.esp comes from an archive it does not list";
        auto with_bsa = [&](const Json &bsa_state) {
            ModlistBuilder list(QStringLiteral("Archives"));
            // The list of files is left empty, so the state of the archive is the only thing that
            // can be refused.
            list.add_directive(Json{{"$type", "CreateBSA"}, {"Hash", hash.toStdString()}, {"Size", 0},
                                    {"TempID", "b1"}, {"To", "mods\\A\\A.bsa"}, {"State", bsa_state},
                                    {"FileStates", Json::array()}});
            return list.bytes();
        };
        QTest::newRow("BSA version 105")
            << with_bsa(Json{{"$type", "BSAState, Compression.BSA"}, {"Version", 105}, {"ArchiveFlags", 3}})
            << "The list Archives asks for mods/A/A.bsa as a BSA of version 105, which Ozmarel does not build "
               "(New Vegas reads version 104)";
        // The state does carry a version, but of another archive type. It must be reported as
        // unknown and not as version 1.
        QTest::newRow("BA2 archive") << with_bsa(Json{{"$type", "BA2State, Compression.BSA"}, {"Version", 1}})
                                     << "The list Archives asks for mods/A/A.bsa as a BSA of an unknown version, "
                                        "which Ozmarel does not build (New Vegas reads version 104)";
        ModlistBuilder huge(QStringLiteral("Huge"));
        // The cast makes the shift 64 bits wide; 1 << 60 would overflow an int. The result, 2^60
        // bytes, is more than the test expects to find free. The row gives only the start of the
        // message, since the rest depends on the machine.
        huge.add_archive_record(QStringLiteral("Huge.7z"), qint64(1) << 60, hash, state);
        QTest::newRow("no room") << huge.bytes() << "The list Huge needs ";
    }
    void lists_that_cannot_be_installed()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, status);
        const QString path = QDir::homePath() + QStringLiteral("/lists/Test.wabbajack");
        QVERIFY(write_file(path, file));
        // These bytes have the hash used in most rows, so X.7z counts as present and its absence
        // cannot be the cause of a refusal. For Huge.7z the hash fits but the size does not.
        QVERIFY(write_file(downloads_folder() + QStringLiteral("/x.7z"), "x"));
        // The snapshot is taken after the test's own files are written, so a difference found
        // later was made by the bench run.
        const FolderTree before = folder_tree(QDir::homePath());
        const BenchRun run = bench({QStringLiteral("modlist"), QStringLiteral("plan"), path});
        QCOMPARE(run.exit_code, 1);
        // Plan lines may come before the status, so only the last line is looked at. Without
        // trimming, the newline at the end would leave an empty last section.
        const QString last = run.output.trimmed().section(QLatin1Char('\n'), -1);
        QVERIFY2(last.startsWith(QStringLiteral("Status: Error - ") + status), qPrintable(run.output));
        // Only the hashes of the downloads folder may be learned.
        FolderTree after = folder_tree(QDir::homePath());
        // A list refused early may leave no such file; removing a key that is absent changes
        // nothing.
        after.remove(QStringLiteral(".local/share/ozmarel/modlist-hashes.json"));
        QCOMPARE(after, before);
    }

    // A list of the JSON alone: sizes written as strings, comments, 2.x type
    // names, unknown fields and older "modlist.json" entries are all read.
    void older_and_looser_lists_are_read()
    {
        // The size of E.zip is a string, and in its state the type comes after the URL, so the
        // reader may not count on "$type" being the first field. The type names stand both with
        // and without the part after the comma.
        const QByteArray json =
            "{\"$type\":\"ModList, Wabbajack.Lib\",\"Name\":\"Old\",\"GameType\":\"FalloutNewVegas\",\n"
            "// a comment\n"
            "\"Unknown\":{\"deep\":[1,2,3]},\n"
            "\"Archives\":[{\"Hash\":\"menYUTfbRu8=\",\"Name\":\"E.zip\",\"Size\":\"0\",\n"
            "\"State\":{\"Url\":\"https://x.org/e\",\"$type\":\"HttpDownloader, Wabbajack.Lib\"}}],\n"
            "\"Directives\":[{\"$type\":\"FromArchive, Wabbajack.Lib\",\"To\":\"mods/E/e.esp\",\"Hash\":\"menYUTfbRu8=\",\n"
            "\"Size\":0,\"ArchiveHashPath\":[\"menYUTfbRu8=\",\"e.esp\"]},\n"
            "{\"$type\":\"PropertyFile\",\"To\":\"readme.txt\",\"Hash\":\"menYUTfbRu8=\",\"Size\":0,\n"
            "\"SourceDataID\":\"abc\",\"Type\":\"Readme\"}]}\n";
        const auto read = parse_modlist_json(json, QStringLiteral("Old.wabbajack"));
        QVERIFY2(read, qPrintable(read.error()));
        QCOMPARE(read->archives.size(), 1);
        QCOMPARE(read->archives[0].source, ArchiveSourceKind::Http);
        QCOMPARE(read->archives[0].url, QStringLiteral("https://x.org/e"));
        QCOMPARE(read->directives.size(), 2);
        QCOMPARE(read->directives[0].kind, DirectiveKind::FromArchive);
        // The first element of ArchiveHashPath is the archive's hash; only the elements after it
        // form the path inside the archive.
        QCOMPARE(read->directives[0].archive_path, QStringList{QStringLiteral("e.esp")});
        // PropertyFile is a type name of its own in the JSON but is read as the same kind as
        // InlineFile.
        QCOMPARE(read->directives[1].kind, DirectiveKind::InlineFile);

        const QString path = QDir::homePath() + QStringLiteral("/lists/Old.wabbajack");
        // The ZIP holds no entry "abc", which the second directive names as its source. Planning
        // prints its full result without it.
        QVERIFY(write_file(path, build_zip({zip_member("modlist.json", json)})));
        const BenchRun run = bench({QStringLiteral("modlist"), QStringLiteral("plan"), path});
        QCOMPARE(run.output, QStringLiteral("archive E.zip: url https://x.org/e\n"
                                            "needs: 1 archives, 0 bytes to download, 0 bytes on disk\n"));
    }
};

OZMAREL_TEST_MAIN(ModlistPlanTest)

} // namespace tst_modlist_plan

#include "tst_modlist_plan.moc"
