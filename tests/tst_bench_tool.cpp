/*
 * Drives the developer tool through bench() and judges each run by its printed text, its exit code
 * and what it leaves on disk. The tests start from fresh_home() and build their archives, settings
 * and game folder beneath it, so the tool and the checks look at the same tree. Text is compared
 * whole where the wording is fixed, and by a part where it carries a reason worded elsewhere.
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
    void extract_is_silent_on_success()
    {
        const QString home = fresh_home();
        QVERIFY(write_zip(home + QStringLiteral("/a.zip"), {{"x/y.esp", "y"}}));
        const BenchRun run = bench({"extract", home + QStringLiteral("/a.zip"), home + QStringLiteral("/out")});
        QCOMPARE(run.output, QString());
        QCOMPARE(run.exit_code, 0);
        // The archive holds just x/y.esp, yet the tree also lists its parent x/. The whole tree is
        // compared, so a leftover temporary file would fail too.
        QCOMPARE(folder_tree(home + QStringLiteral("/out")), (FolderTree{{"x/", {}}, {"x/y.esp", "y"}}));
    }

    void extract_failure_prints_the_description()
    {
        const QString home = fresh_home();
        const BenchRun run = bench({"extract", home + QStringLiteral("/missing.zip"), home + QStringLiteral("/out")});
        QCOMPARE(run.exit_code, 1);
        QVERIFY2(run.output.contains(home + QStringLiteral("/missing.zip")), qPrintable(run.output));
        // A failed extraction must not leave even an empty output folder behind.
        QVERIFY(!QFileInfo::exists(home + QStringLiteral("/out")));
    }

    void install_prints_each_status_and_saves()
    {
        const QString home = fresh_home();
        // This path is never passed to the tool and no settings file names it: the install has to
        // find the game by itself, and the fnv_path check below shows that it saved what it found.
        const QString game = home + QStringLiteral("/.steam/steam/steamapps/common/Fallout New Vegas");
        QDir().mkpath(game);
        QVERIFY(write_zip(home + QStringLiteral("/Mod A.zip"), {{"a.esp", "a"}}));

        BenchRun run = bench({"install", home + QStringLiteral("/Mod A.zip")});
        // The note is joined straight onto the success text, so whatever separates the two has to
        // come from the note itself.
        QCOMPARE(run.output, QStringLiteral("Status: Installing mod...\nStatus: Installed Mod A.zip!\n"
                                            "Mod installed successfully!")
                                 + plugins_not_activated_note(game) + QLatin1Char('\n'));
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(read_file(game + QStringLiteral("/Data/a.esp")), QByteArray("a"));
        const QByteArray settings = read_file(home + QStringLiteral("/.config/ozmarel.json"));
        // Searched as raw bytes, so the single space after the colon is part of what is checked.
        QVERIFY(settings.contains("\"name\": \"Mod A.zip\""));
        QVERIFY(settings.contains("\"fnv_path\": \"" + game.toUtf8() + "\""));

        // A name of spaces only counts as no mod, and is refused before the "Installing mod..."
        // status is printed.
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
        QVERIFY(write_file(home + QStringLiteral("/.config/ozmarel.json"),
                           "{\"fnv_path\": \"" + game.game_folder.toUtf8() + "\", \"mods\": []}"));
        // FalloutNV.esm is both present and listed as active, which leaves Missing.esm as the one
        // unmet master the message may name.
        QVERIFY(write_plugin(game.data_folder, "FalloutNV.esm", true));
        QVERIFY(write_file(game.plugins_file(), "FalloutNV.esm\r\n"));
        QVERIFY(write_zip(home + QStringLiteral("/Patch.zip"),
                          {{"Patch.esp", plugin_bytes(false, {"FalloutNV.esm", "Missing.esm"})}}));

        const BenchRun run = bench({"install", home + QStringLiteral("/Patch.zip")});
        // A plugin left inactive does not make the install a failure.
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.output, QStringLiteral("Status: Installing mod...\nStatus: Installed Patch.zip!\n"
                                            "Mod installed successfully!\n\n"
                                            "Not activated: Patch.esp needs Missing.esm, which is not installed\n"));
        // Compared to the byte: Patch.esp must not be added, nor the CRLF line ending changed.
        QCOMPARE(read_file(game.plugins_file()), QByteArray("FalloutNV.esm\r\n"));
    }
};

OZMAREL_TEST_MAIN(BenchToolTest)

} // namespace tst_bench_tool

#include "tst_bench_tool.moc"

