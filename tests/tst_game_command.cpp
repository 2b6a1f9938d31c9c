/*
 * Runs the bench program's game and invalidation commands against a fake game and compares their
 * exit codes and printed text. kept_game has to come first in a test: it makes a fresh home and
 * stores the game folder in the settings file, which is how the program learns where the game is.
 * Tests then add an ini file, executable or script extender as needed and look at the output and
 * at the files left behind.
 */
#include "game/archive_invalidation.h"
#include "settings/settings_file.h"
#include "support/bench_run.h"
#include "support/folder_tree.h"
#include "support/game_setup.h"
#include "support/test_main.h"

namespace tst_game_command {

using namespace ozmarel;

// A game whose folder the settings file names, as the window keeps it.
FakeGame kept_game()
{
    const FakeGame game = make_fake_game(fresh_home());
    if (!save_settings(config_file_path(), {}, game.game_folder))
        qFatal("cannot write the settings file");
    return game;
}

// ozmarel-bench game and invalidation, exactly as scripts read them.
class TestGameCommand : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Skipping in initTestCase skips the other tests of the class too, so they can rely on the
    // variable being set.
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("OZMAREL_BENCH"))
            QSKIP("OZMAREL_BENCH is not set; run this suite through CTest");
    }

    void game_prints_five_lines()
    {
        const FakeGame game = kept_game();
        write_game_executable(game, true, true);
        write_script_extender(game, "6.3.4");
        const QString ini = write_game_ini(game, typical_game_ini());
        BenchRun run = bench({"game"});
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.output, "game folder: " + game.game_folder + "\ngame ini: " + ini
                                 + "\narchive invalidation: off\nscript extender: 6.3.4\nlarge address aware: yes\n");
        // The setting is changed through the library, not the program, so the second run must read
        // the new state from the game's files.
        QVERIFY(turn_invalidation_on(game.game_folder));
        run = bench({"game"});
        QVERIFY(run.output.contains("\narchive invalidation: on\n"));
    }

    void game_without_what_it_looks_for()
    {
        // Missing parts are reported as values on the usual five lines, so the exit code is still
        // 0.
        const FakeGame game = kept_game();
        const BenchRun run = bench({"game"});
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.output, "game folder: " + game.game_folder
                                 + "\ngame ini: not found\narchive invalidation: off\nscript extender: not installed\n"
                                   "large address aware: no\n");
    }

    void invalidation_on_and_off()
    {
        const FakeGame game = kept_game();
        // The original bytes are kept because turning invalidation off must restore the ini file
        // exactly, not just change the setting back.
        const QByteArray before = typical_game_ini();
        const QString ini = write_game_ini(game, before);
        BenchRun run = bench({"invalidation", "on"});
        QCOMPARE(run.output, QString("Status: Archive invalidation on\n"));
        QCOMPARE(run.exit_code, 0);
        QVERIFY(read_file(ini).contains("bInvalidateOlderFiles=1"));
        QVERIFY(QFileInfo::exists(game.data_folder + "/Ozmarel - Invalidation.bsa"));
        run = bench({"invalidation", "off"});
        QCOMPARE(run.output, QString("Status: Archive invalidation off\n"));
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(read_file(ini), before);
    }

    void invalidation_without_fallout_ini()
    {
        const FakeGame game = kept_game();
        const BenchRun run = bench({"invalidation", "on"});
        QCOMPARE(run.exit_code, 1);
        QCOMPARE(run.output, "Status: Error - Fallout.ini not found, because the game has never been started in this "
                             "prefix (there is no " + game_ini_folder(game) + "/Fallout.ini): start the game once, then "
                             "turn archive invalidation on\n");
    }

    void invalidation_needs_on_or_off()
    {
        kept_game();
        // A missing or unknown argument exits with 2, which scripts can tell from the 1 of a
        // command that was understood but failed.
        QCOMPARE(bench({"invalidation"}).exit_code, 2);
        QCOMPARE(bench({"invalidation", "maybe"}).exit_code, 2);
    }
};

OZMAREL_TEST_MAIN(TestGameCommand)

} // namespace tst_game_command

#include "tst_game_command.moc"
