/*
 * Runs the bench program with the game and invalidation commands against a made-up game, and
 * checks the exit code, the printed text and the files left on disk. The command line carries no
 * game path, so the settings file is the link between test and program: kept_game() has to run
 * before bench(). Tests that expect a refusal take a snapshot of the home folder first and compare
 * it afterwards, which shows that an error leaves nothing half done.
 */
#include "game/archive_invalidation.h"
#include "settings/settings_file.h"
#include "support/bench_run.h"
#include "support/folder_tree.h"
#include "support/game_fixture.h"
#include "support/game_setup.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>

namespace tst_game_command {

using namespace ozmarel;

// A game whose folder the settings file names, as the window keeps it.
FakeGame kept_game()
{
    // The home is made first, because the settings path asked for on the next line belongs to it.
    const FakeGame game = make_fake_game(fresh_home());
    // QVERIFY returns without a value, so it cannot be used in a function that returns a FakeGame;
    // qFatal ends the run instead.
    if (!save_settings(config_file_path(), {}, game.game_folder))
        qFatal("cannot write the settings file");
    return game;
}

// ozmarel-bench game and invalidation, exactly as scripts read them.
class TestGameCommand : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before the test functions, and a skip here skips them too: without the
    // program's path bench() would have nothing to start.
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
        // The whole text is compared, so the order of the lines, their labels and the last line
        // end are part of what scripts may rely on.
        QCOMPARE(run.output, "game folder: " + game.game_folder + "\ngame ini: " + ini
                                 + "\narchive invalidation: off\nscript extender: 6.3.4\nlarge address aware: yes\n");
        // Switched on through the library and not through the command, so the second run tests
        // only how game reports the state.
        QVERIFY(turn_invalidation_on(game.game_folder));
        run = bench({"game"});
        QVERIFY(run.output.contains("\narchive invalidation: on\n"));
    }

    // A version resource's CR, LF and escape codes cannot forge a line.
    void game_shows_no_control_characters()
    {
        const FakeGame game = kept_game();
        write_game_executable(game, false, false);
        // Printed raw, the CR and LF would end the extender's line early and leave "large address
        // aware: yes" looking like an answer of the program's own.
        write_script_extender(game, "6.3.4\r\nlarge address aware: yes\x1b[2J\x9b");
        const BenchRun run = bench({"game"});
        QCOMPARE(run.exit_code, 0);
        const QStringList lines = run.output.split('\n');
        QCOMPARE(lines.size(), 6); // five, and the empty rest after the last line end
        // One U+FFFD stands for each control character: two for CR and LF, one for the escape
        // before "[2J", one for 0x9b. The printable "[2J" stays, harmless without its escape.
        QCOMPARE(lines[3], QString::fromUtf8("script extender: 6.3.4\uFFFD\uFFFDlarge address aware: yes\uFFFD[2J\uFFFD"));
        // The executable was written without the flag, so the true answer is no. Had the line feed
        // gone through, this index would hold the forged yes.
        QCOMPARE(lines[4], QStringLiteral("large address aware: no"));
    }

    // Missing pieces are findings and not failures: the exit code stays 0 and the five lines are
    // still printed, with words in place of the values.
    void game_without_what_it_looks_for()
    {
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
        const QByteArray before = typical_game_ini();
        const QString ini = write_game_ini(game, before);
        BenchRun run = bench({"invalidation", "on"});
        // Comparing the output before the exit code lets a failed run show its error text.
        QCOMPARE(run.output, QString("Status: Archive invalidation on\n"));
        QCOMPARE(run.exit_code, 0);
        QVERIFY(read_file(ini).contains("bInvalidateOlderFiles=1"));
        QVERIFY(QFileInfo::exists(game.data_folder + "/Ozmarel - Invalidation.bsa"));
        run = bench({"invalidation", "off"});
        QCOMPARE(run.output, QString("Status: Archive invalidation off\n"));
        QCOMPARE(run.exit_code, 0);
        // Turning it off has to give back the INI byte for byte, not merely drop the added
        // setting.
        QCOMPARE(read_file(ini), before);
    }

    void invalidation_without_fallout_ini()
    {
        const FakeGame game = kept_game();
        const BenchRun run = bench({"invalidation", "on"});
        // 1 means a request that was understood but could not be carried out; wrong arguments give
        // 2, as invalidation_needs_on_or_off checks.
        QCOMPARE(run.exit_code, 1);
        QCOMPARE(run.output, "Status: Error - Fallout.ini not found, because the game has never been started in this "
                             "prefix (there is no " + game_ini_folder(game) + "/Fallout.ini): start the game once, then "
                             "turn archive invalidation on\n");
    }

    // Our archive's name taken by a link to a file outside the game folder:
    // on refuses and writes nothing, off leaves the link; a game archive that
    // is a link keeps its time and its target's; Fallout.ini as a link is
    // replaced, never written through.
    void invalidation_never_writes_through_links()
    {
        const FakeGame game = kept_game();
        // Outside the game folder but still under the home, so the snapshot of the home covers it
        // too.
        const QString outside = QDir::homePath() + QStringLiteral("/outside");
        QVERIFY(write_file(outside + "/theirs.bsa", "not ours"));
        QVERIFY(write_file(outside + "/Fallout - Textures.bsa", "the game's, kept elsewhere"));
        // A fixed time long past, so that a changed time would show in the comparison near the
        // end.
        QVERIFY(set_modified(outside + "/Fallout - Textures.bsa", 1'500'000'000));
        QVERIFY(QFile::link(outside + "/Fallout - Textures.bsa", game.data_folder + "/Fallout - Textures.bsa"));
        const QByteArray before = typical_game_ini();
        const QString ini = write_game_ini(game, before);
        const QString archive = game.data_folder + "/Ozmarel - Invalidation.bsa";
        QVERIFY(QFile::link(outside + "/theirs.bsa", archive));
        const FolderTree everything = folder_tree(QDir::homePath());

        BenchRun run = bench({"invalidation", "on"});
        QCOMPARE(run.exit_code, 1);
        QVERIFY2(run.output.startsWith("Status: Error - " + archive + " is not a file of Ozmarel's"), qPrintable(run.output));
        // The refusal has to come before the INI is edited, or the snapshot would differ.
        QCOMPARE(folder_tree(QDir::homePath()), everything);
        run = bench({"invalidation", "off"});
        QCOMPARE(run.exit_code, 0);
        QVERIFY(QFileInfo(archive).isSymLink());
        QCOMPARE(read_file(outside + "/theirs.bsa"), QByteArray("not ours"));

        // With the name free, Fallout.ini a link to a file outside.
        QVERIFY(QFile::remove(archive));
        // The real INI moves out and a link takes its name. After the run the outside file must
        // hold the old bytes, while the name in the INI folder has become a plain file with the
        // new setting.
        QVERIFY(QFile::rename(ini, outside + "/Fallout.ini"));
        QVERIFY(QFile::link(outside + "/Fallout.ini", ini));
        run = bench({"invalidation", "on"});
        QCOMPARE(run.output, QString("Status: Archive invalidation on\n"));
        QCOMPARE(read_file(outside + "/Fallout.ini"), before);
        QVERIFY(!QFileInfo(ini).isSymLink());
        QVERIFY(read_file(ini).contains("bInvalidateOlderFiles=1"));
        // Checked after the run that succeeded, since the first one was refused before it changed
        // anything.
        QCOMPARE(modified_seconds(outside + "/Fallout - Textures.bsa"), qint64(1'500'000'000));
        QVERIFY(QFileInfo(game.data_folder + "/Fallout - Textures.bsa").isSymLink());
        QCOMPARE(read_file(outside + "/theirs.bsa"), QByteArray("not ours"));
    }

    void a_fallout_ini_not_editable_byte_for_byte_is_refused_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("why");
        const QByteArray ascii = typical_game_ini();
        QByteArray utf16le("\xff\xfe");
        QByteArray utf16be("\xfe\xff");
        // A zero byte beside each ASCII character makes UTF-16: 'b' (0x62) becomes 62 00 in little
        // endian and 00 62 in big endian.
        for (const char c : ascii) {
            utf16le += c;
            utf16le += '\0';
            utf16be += '\0';
            utf16be += c;
        }
        QTest::newRow("UTF-16 LE") << utf16le << "it is UTF-16 text";
        QTest::newRow("UTF-16 BE") << utf16be << "it is UTF-16 text";
        // mid(2) drops the two mark bytes, so the NUL bytes are what gives the text away, and the
        // reason differs.
        QTest::newRow("UTF-16 without a byte-order mark") << utf16le.mid(2) << "it holds NUL bytes, as UTF-16 text does";
    }

    void a_fallout_ini_not_editable_byte_for_byte_is_refused()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, why);
        const FakeGame game = kept_game();
        const QString ini = write_game_ini(game, text);
        const FolderTree everything = folder_tree(QDir::homePath());
        // Both verbs edit the INI, so both must refuse it. The unchanged tree after "on" also
        // means that "off" starts from the same files.
        for (const char *verb : {"on", "off"}) {
            const BenchRun run = bench({"invalidation", verb});
            QCOMPARE(run.exit_code, 1);
            QCOMPARE(run.output, "Status: Error - " + ini + " cannot be changed line by line: " + why
                                     + ". Save it as ANSI or UTF-8 text (the game reads those) and try again\n");
            QCOMPARE(folder_tree(QDir::homePath()), everything);
        }
    }

    void invalidation_needs_on_or_off()
    {
        // With a game in place, exit code 2 can be put down to the arguments and not to a missing
        // game folder.
        kept_game();
        QCOMPARE(bench({"invalidation"}).exit_code, 2);
        QCOMPARE(bench({"invalidation", "maybe"}).exit_code, 2);
    }
};

OZMAREL_TEST_MAIN(TestGameCommand)

} // namespace tst_game_command

#include "tst_game_command.moc"
