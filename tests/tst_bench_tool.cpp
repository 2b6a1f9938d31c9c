/*
 * Runs the developer tool through bench() in a home folder of its own and checks three things: the
 * text it prints, its exit code and what it leaves on disk. The extract tests compare the unpacked
 * tree. The install tests lay out a game folder under that home, by the Steam path or by a
 * settings file, then look at the Data folder, the saved settings and the plugin list. The order
 * is the same throughout: home first, then game and archive, then the run, because the tool finds
 * its game and settings from what is already there.
 */
#include "support/bench_run.h"
#include "support/folder_tree.h"
#include "support/game_fixture.h"
#include "support/test_main.h"
#include "support/zip_builder.h"

#include <QDir>

namespace tst_bench_tool {

// The developer tool runs the program's own installation code; these check it
// behaves as the window does.
class BenchToolTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The archive holds one file and no folder entry, yet the expected tree has "x/" too, since
    // unpacking x/y.esp has to make its folder.
    void extract_is_silent_on_success()
    {
        const QString home = fresh_home();
        QVERIFY(write_zip(home + QStringLiteral("/a.zip"), {{"x/y.esp", "y"}}));
        const BenchRun run = bench({"extract", home + QStringLiteral("/a.zip"), home + QStringLiteral("/out")});
        QCOMPARE(run.output, QString());
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(folder_tree(home + QStringLiteral("/out")), (FolderTree{{"x/", {}}, {"x/y.esp", "y"}}));
    }

    void extract_failure_prints_the_description()
    {
        const QString home = fresh_home();
        const BenchRun run = bench({"extract", home + QStringLiteral("/missing.zip"), home + QStringLiteral("/out")});
        QCOMPARE(run.exit_code, 1);
        // Only the path is matched, so the wording around it can change without breaking this
        // test.
        QVERIFY2(run.output.contains(home + QStringLiteral("/missing.zip")), qPrintable(run.output));
        // A failed extraction must not leave an empty destination folder behind.
        QVERIFY(!QFileInfo::exists(home + QStringLiteral("/out")));
    }

    void install_prints_each_status_and_saves()
    {
        const QString home = fresh_home();
        const QString game = home + QStringLiteral("/.steam/steam/steamapps/common/Fallout New Vegas");
        // The test writes no settings and passes no game path, so this folder is what the tool has
        // to find by itself. The fnv_path check further down shows that it did and that it saved
        // the path.
        QDir().mkpath(game);
        QVERIFY(write_zip(home + QStringLiteral("/Mod A.zip"), {{"a.esp", "a"}}));

        BenchRun run = bench({"install", home + QStringLiteral("/Mod A.zip")});
        // The statuses come one to a line, followed by the success text. The closing note depends
        // on the game folder, so the helper builds it.
        QCOMPARE(run.output, QStringLiteral("Status: Installing mod...\nStatus: Installed Mod A.zip!\n"
                                            "Mod installed successfully!")
                                 + plugins_not_activated_note(game) + QLatin1Char('\n'));
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(read_file(game + QStringLiteral("/Data/a.esp")), QByteArray("a"));
        const QByteArray settings = read_file(home + QStringLiteral("/.config/ozmarel.json"));
        // The settings are matched as raw bytes, so the space after the colon is part of what is
        // checked.
        QVERIFY(settings.contains("\"name\": \"Mod A.zip\""));
        QVERIFY(settings.contains("\"fnv_path\": \"" + game.toUtf8() + "\""));

        // A name of blanks alone counts as no name. It is refused before the work starts, so
        // "Installing mod..." is not printed, unlike for the missing archive below.
        run = bench({"install", "   "});
        QCOMPARE(run.output, QStringLiteral("Status: Error - No mod specified!\n"));
        QCOMPARE(run.exit_code, 1);

        run = bench({"install", home + QStringLiteral("/nothing.zip")});
        QVERIFY2(run.output.startsWith(QStringLiteral("Status: Installing mod...\nStatus: Error - ")),
                 qPrintable(run.output));
        QCOMPARE(run.exit_code, 1);
    }

    // What the Success box says of a plugin whose master is missing, headless.
    void install_prints_the_success_text()
    {
        const QString home = fresh_home();
        const FakeGame game = make_fake_game(home);
        // Settings written before the run name the game, with an empty mod list, so this test does
        // not depend on the Steam path.
        QVERIFY(write_file(home + QStringLiteral("/.config/ozmarel.json"),
                           "{\"fnv_path\": \"" + game.game_folder.toUtf8() + "\", \"mods\": []}"));
        QVERIFY(write_plugin(game.data_folder, "FalloutNV.esm", true));
        QVERIFY(write_file(game.plugins_file(), "FalloutNV.esm\r\n"));
        // Patch.esp asks for two masters. FalloutNV.esm is in Data and in the plugin list,
        // Missing.esm is in neither, so the message must name Missing.esm alone.
        QVERIFY(write_zip(home + QStringLiteral("/Patch.zip"),
                          {{"Patch.esp", plugin_bytes(false, {"FalloutNV.esm", "Missing.esm"})}}));

        const BenchRun run = bench({"install", home + QStringLiteral("/Patch.zip")});
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.output, QStringLiteral("Status: Installing mod...\nStatus: Installed Patch.zip!\n"
                                            "Mod installed successfully!\n\n"
                                            "Not activated: Patch.esp needs Missing.esm, which is not installed\n"));
        // The install succeeds, but the list must stay as it was to the byte, line ending
        // included, because Patch.esp was not activated.
        QCOMPARE(read_file(game.plugins_file()), QByteArray("FalloutNV.esm\r\n"));
    }

    // Without a window to ask, an archive of documents alone is refused
    // unless --force says to install it; one with nothing at all, always.
    void install_refuses_what_the_game_does_not_read_data()
    {
        QTest::addColumn<QList<ZipMember>>("members");
        QTest::addColumn<bool>("force");
        QTest::addColumn<QString>("output");
        // The expected Data tree also decides the rest: an empty one means exit code 1 and no
        // settings file, any other means exit code 0 and saved settings.
        QTest::addColumn<FolderTree>("data");
        const QList<ZipMember> documents{{"Docs Only/readme.txt", "r"}, {"changelog.txt", "c"}};
        QTest::newRow("documents") << documents << false
                                   << "Status: Installing mod...\nStatus: Error - Docs.zip holds only readme files, "
                                      "documents and pictures (readme.txt, changelog.txt), nothing the game reads: it "
                                      "was not installed\n"
                                   << FolderTree();
        // With --force both documents land under their archive names, "Docs Only/" included.
        QTest::newRow("documents, forced")
            << documents << true << "Status: Installing mod...\nStatus: Installed Docs.zip!\nMod installed successfully!\n"
            << FolderTree{{"Docs Only/", {}}, {"Docs Only/readme.txt", "r"}, {"changelog.txt", "c"}};
        QTest::newRow("nothing, forced") << QList<ZipMember>{} << true
                                         << "Status: Installing mod...\nStatus: Error - Docs.zip holds no file to "
                                            "install\n"
                                         << FolderTree();
    }

    void install_refuses_what_the_game_does_not_read()
    {
        QFETCH(QList<ZipMember>, members);
        QFETCH(bool, force);
        QFETCH(QString, output);
        QFETCH(FolderTree, data);
        const QString home = fresh_home();
        const QString game = home + QStringLiteral("/.steam/steam/steamapps/common/Fallout New Vegas");
        QDir().mkpath(game);
        QVERIFY(write_zip(home + QStringLiteral("/Docs.zip"), members));
        QStringList args{"install", home + QStringLiteral("/Docs.zip")};
        if (force)
            args << "--force";
        const BenchRun run = bench(args);
        QCOMPARE(run.output, output);
        QCOMPARE(run.exit_code, data.isEmpty() ? 1 : 0);
        QCOMPARE(folder_tree(game + QStringLiteral("/Data")), data);
        // A refused install must not create the settings file either.
        QCOMPARE(QFileInfo::exists(home + QStringLiteral("/.config/ozmarel.json")), !data.isEmpty());
    }
};

OZMAREL_TEST_MAIN(BenchToolTest)

} // namespace tst_bench_tool

#include "tst_bench_tool.moc"

