/*
 * Calls the plugins command inside the test process and compares its exit code, its printed text,
 * its notes and the files it leaves. Plugins are made from short text rows whose times set the
 * load order, so the tests watch modification times as well as contents. Two table tests run one
 * command per new home; the others chain commands or put links, a damaged header or a missing
 * folder in the way. The file of load-after rules is found without naming a game, so a new home
 * for each case keeps rules from carrying over.
 */
#include "game/load_after_rules.h"
#include "game/plugins_command.h"
#include "support/folder_tree.h"
#include "support/game_fixture.h"
#include "support/test_main.h"

namespace tst_plugins_command {

using namespace ozmarel;

// A row is name|flags|time|masters. B.esp at 1 loads before C.esp at 2, and B.esp alone has the
// flag a, so plugins.txt starts out as just that name. The failing rows below expect to find it
// still so.
const QStringList kBasic{"FalloutNV.esm|m|50|", "A.esm|m|3|FalloutNV.esm", "B.esp|a|1|A.esm",
                         "C.esp||2|FalloutNV.esm"};

// Loads FalloutNV.esm, Z.esm, DeadMoney.esm, Patch.esp, Base.esp today; Patch.esp needs Base.esp.
const QStringList kUnsorted{"FalloutNV.esm|m|0|", "DeadMoney.esm|m|5|FalloutNV.esm", "Z.esm|m|2|",
                            "Patch.esp|a|1|Base.esp", "Base.esp|a|3|"};
// The order by time among masters is Z.esm at 2, DeadMoney.esm at 5; among the others Patch.esp at
// 1, Base.esp at 3. A star marks an active plugin, and FalloutNV.esm has one without being flagged
// a.
const QString kUnsortedListing = "* FalloutNV.esm (master)\n  Z.esm (master)\n  DeadMoney.esm (master)\n* Patch.esp\n"
                                 "* Base.esp\n";
// Sorting puts DeadMoney.esm, an official master, ahead of Z.esm, and Base.esp ahead of Patch.esp,
// which needs it.
const QString kSortedListing = "* FalloutNV.esm (master)\n  DeadMoney.esm (master)\n  Z.esm (master)\n* Base.esp\n"
                               "* Patch.esp\n";

struct Run {
    int exit;
    QString out;
    QString notes;
};

// Notes go to a stream of their own, so a test can tell remarks from the listing. The command()
// test calls without that stream.
Run run(const FakeGame &game, const QStringList &args)
{
    Run done;
    QTextStream out(&done.out), notes(&done.notes);
    done.exit = run_plugins_command(game.game_folder, args, out, &notes);
    return done;
}

// The files a change may write, with their modification times.
QMap<QString, qint64> written_times(const FakeGame &game)
{
    // Files in Data are keyed by bare name and the other three by full path, so the two kinds
    // cannot collide. The Data files belong here because a new load order is written as their
    // modification times.
    QMap<QString, qint64> times;
    for (const QString &name : QDir(game.data_folder).entryList(QDir::Files))
        times.insert(name, modified_seconds(game.data_folder + '/' + name));
    for (const QString &path : {game.plugins_file(), game.load_order_file(), load_after_rules_file()})
        times.insert(path, modified_seconds(path));
    return times;
}

// ozmarel-bench plugins: the listing itself is tested with the load order.
class TestPluginsCommand : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void command_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("printed");
        QTest::addColumn<QString>("plugins_txt");
        // The name is matched whatever its case and written as the file spells it. A successful
        // change also writes FalloutNV.esm at the top, which the starting plugins.txt did not
        // have.
        QTest::newRow("activate") << QStringList{"--activate", "c.esp"} << 0 << "" << "FalloutNV.esm\r\nB.esp\r\nC.esp\r\n";
        QTest::newRow("deactivate") << QStringList{"--deactivate", "B.esp"} << 0 << "" << "FalloutNV.esm\r\n";
        // Positions count from 0, so C.esp goes after FalloutNV.esm and A.esm and before B.esp. It
        // stays inactive, so plugins.txt does not name it.
        QTest::newRow("move") << QStringList{"--move", "C.esp", "2"} << 0 << "" << "FalloutNV.esm\r\nB.esp\r\n";
        QTest::newRow("game master stays") << QStringList{"--deactivate", "FalloutNV.esm"} << 1
                                           << "FalloutNV.esm is always active\n" << "B.esp\r\n";
        QTest::newRow("out of rule") << QStringList{"--move", "A.esm", "3"} << 1
                                     << "A.esm is a master, so it cannot load after C.esp, which is not\n" << "B.esp\r\n";
        QTest::newRow("unknown plugin") << QStringList{"--activate", "Z.esp"} << 1 << "There is no plugin named Z.esp in @DATA@\n" << "B.esp\r\n";
        QTest::newRow("bad position") << QStringList{"--move", "C.esp", "-1"} << 1
                                      << "The position must be a whole number from 0, not -1\n" << "B.esp\r\n";
        // Exit code 2 means the arguments were not understood; 1 means a well-formed request was
        // refused. Either way plugins.txt keeps its old content.
        QTest::newRow("unknown option") << QStringList{"--shuffle"} << 2
                                        << "usage: ozmarel-bench plugins [--activate NAME | --deactivate NAME | --move NAME POSITION | --sort |\n"
                                           "                              --rule NAME --after OTHER | --unrule NAME --after OTHER |\n"
                                           "                              --import FILE | --export FILE]\n" << "B.esp\r\n";
        // The number of arguments is right and just the word in place of --after is wrong, so
        // counting them is not enough to accept a rule.
        QTest::newRow("a rule without --after") << QStringList{"--rule", "B.esp", "--before", "C.esp"} << 2
                                                << "usage: ozmarel-bench plugins [--activate NAME | --deactivate NAME | --move NAME POSITION | --sort |\n"
                                                   "                              --rule NAME --after OTHER | --unrule NAME --after OTHER |\n"
                                                   "                              --import FILE | --export FILE]\n" << "B.esp\r\n";
    }

    void command()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, printed);
        const FakeGame game = make_fake_game(fresh_home());
        QVERIFY(write_plugins(game, kBasic));
        QString text;
        QTextStream out(&text);
        // Must come before the two checks below, as it is this call that fills the text and
        // changes the file.
        QTEST(run_plugins_command(game.game_folder, args, out), "exit");
        // The table is built before the game exists, so its rows hold a marker that is replaced by
        // the real folder here.
        QCOMPARE(text, printed.replace("@DATA@", game.data_folder));
        QTEST(QString::fromLatin1(read_file(game.plugins_file())), "plugins_txt");
    }

    void load_order_options_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("printed"); // after "plugins file: PATH\n" when exit is 0
        QTest::addColumn<QString>("notes");
        QTest::newRow("sort") << QStringList{"--sort"} << 0 << kSortedListing << "";
        // Adding a rule saves it but does not sort: Z.esm is still listed before DeadMoney.esm,
        // against the new rule.
        QTest::newRow("a rule") << QStringList{"--rule", "z.esm", "--after", "DeadMoney.esm"} << 0 << kUnsortedListing << "";
        // Patch.esp already has Base.esp as a master, so a rule the other way round would leave no
        // possible order.
        QTest::newRow("a rule making a cycle")
            << QStringList{"--rule", "Base.esp", "--after", "Patch.esp"} << 1
            << "Status: Error - The rule \"Base.esp loads after Patch.esp\" would make a cycle, so it is not kept: "
               "with it, these plugins must each load before the other: Patch.esp, Base.esp (Patch.esp has Base.esp "
               "as a master; a rule of yours loads Base.esp after Patch.esp)\n"
            << "";
        QTest::newRow("a plugin after itself") << QStringList{"--rule", "Base.esp", "--after", "base.esp"} << 1
                                               << "Status: Error - Base.esp cannot load after itself\n" << "";
        QTest::newRow("no such rule") << QStringList{"--unrule", "Z.esm", "--after", "Gone.esm"} << 1
                                      << "Status: Error - There is no rule that loads Z.esm after Gone.esm\n" << "";
        // The guide puts Base.esp last and leaves out DeadMoney.esm and Patch.esp. The result is
        // still the sorted order, and the notes name the plugin that is not installed and the two
        // that had to move.
        QTest::newRow("import") << QStringList{"--import", "@HOME@/guide.txt"} << 0 << kSortedListing
                                << "These plugins it names are not installed: Gone.esp.\nMoved so that masters load "
                                   "first, each before the plugins that need it: DeadMoney.esm, Base.esp.\n";
        QTest::newRow("import of a file that is not there")
            << QStringList{"--import", "@HOME@/none.txt"} << 1
            << "Status: Error - Cannot read @HOME@/none.txt: No such file or directory\n" << "";
        // Export succeeds without printing anything, which is why the checks below look for an
        // empty text as well as the exit code.
        QTest::newRow("export") << QStringList{"--export", "@HOME@/out/plugins.txt"} << 0 << "" << "";
    }

    void load_order_options()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exit);
        QFETCH(QString, printed);
        const FakeGame game = make_fake_game(fresh_home());
        QVERIFY(write_plugins(game, kUnsorted));
        QVERIFY(write_file(QDir::homePath() + "/guide.txt", "# a guide\nFalloutNV.esm\nZ.esm\nBase.esp\nGone.esp\n"));
        QDir().mkpath(QDir::homePath() + "/out");
        // Taken after the game and guide are written and before the command runs, so any
        // difference is the command's doing.
        const auto before = written_times(game);
        args.replaceInStrings("@HOME@", QDir::homePath());
        const Run done = run(game, args);
        QCOMPARE(done.exit, exit);
        printed.replace("@HOME@", QDir::homePath());
        if (exit == 0 && !printed.isEmpty())
            printed.prepend("plugins file: " + game.plugins_file() + "\n");
        QCOMPARE(done.out, printed);
        QTEST(done.notes, "notes");
        // A refused request must leave plugins, plugin lists and rules untouched, down to their
        // times.
        if (exit != 0)
            QCOMPARE(written_times(game), before);
        // A fresh listing read from disk must equal what was printed, so the command cannot report
        // an order it did not write.
        if (exit == 0 && !printed.isEmpty())
            QCOMPARE(plugins_listing(game.game_folder), printed);
    }

    void rules_sort_and_unrule()
    {
        const FakeGame game = make_fake_game(fresh_home());
        QVERIFY(write_plugins(game, kUnsorted));
        QCOMPARE(run(game, {"--rule", "deadmoney.esm", "--after", "Z.esm"}).exit, 1); // official masters first
        // A rule may name a plugin that is not installed; it is kept and counts in the size
        // checked below.
        QCOMPARE(run(game, {"--rule", "Patch.esp", "--after", "Not Installed.esp"}).exit, 0);
        QCOMPARE(run(game, {"--rule", "base.esp", "--after", "z.esm"}).exit, 0);
        QCOMPARE(run(game, {"--rule", "Base.esp", "--after", "Z.esm"}).exit, 0); // kept once
        const auto rules = read_load_after_rules(game.game_folder);
        QVERIFY(rules.ok());
        QCOMPARE(rules->size(), 2);
        // The rule was first typed as base.esp after z.esm, yet it comes out in the spelling of
        // the installed files.
        QCOMPARE(rules->at(1).plugin + ">" + rules->at(1).after, QString("Base.esp>Z.esm"));
        QCOMPARE(run(game, {"--sort"}).out, "plugins file: " + game.plugins_file() + "\n" + kSortedListing);
        // Sorting a sorted order writes nothing, not even a modification time.
        for (const QString &path : {game.plugins_file(), game.load_order_file()})
            QVERIFY(set_modified(path, 1000000000));
        const auto sorted = written_times(game);
        const Run again = run(game, {"--sort"});
        QCOMPARE(again.out, "plugins file: " + game.plugins_file() + "\n" + kSortedListing);
        QCOMPARE(written_times(game), sorted);
        const Run unruled = run(game, {"--unrule", "Base.esp", "--after", "Z.esm"});
        // Taking a rule away leaves the load order as it is; a new order would need another
        // --sort.
        QCOMPARE(unruled.out, again.out);
        QCOMPARE(read_load_after_rules(game.game_folder)->size(), 1);
        QCOMPARE(run(game, {"--unrule", "Base.esp", "--after", "Z.esm"}).exit, 1);
    }

    // plugins.txt and loadorder.txt as links are replaced, never written
    // through; a plugin that is a link gets its time itself, and what it
    // points to keeps its own.
    void writes_never_follow_links()
    {
        const FakeGame game = make_fake_game(fresh_home());
        QVERIFY(write_plugins(game, kUnsorted));
        const QString outside = QDir::homePath() + QStringLiteral("/outside");
        QVERIFY(write_file(outside + "/plugins.txt", "theirs\r\n"));
        QVERIFY(write_file(outside + "/loadorder.txt", "theirs too\r\n"));
        // QFile::link does not replace an existing file, so the real plugins.txt has to go first.
        QVERIFY(QFile::remove(game.plugins_file()));
        QVERIFY(QFile::link(outside + "/plugins.txt", game.plugins_file()));
        QVERIFY(QFile::link(outside + "/loadorder.txt", game.load_order_file()));
        QVERIFY(QFile::rename(game.data_folder + "/Base.esp", outside + "/Base.esp"));
        // A known time on the target, so that a time set through the link would be noticed below.
        QVERIFY(set_modified(outside + "/Base.esp", 1'600'000'000));
        QVERIFY(QFile::link(outside + "/Base.esp", game.data_folder + "/Base.esp"));

        const Run sorted = run(game, {"--sort"});
        QCOMPARE(sorted.exit, 0);
        QCOMPARE(read_file(outside + "/plugins.txt"), QByteArray("theirs\r\n"));
        QCOMPARE(read_file(outside + "/loadorder.txt"), QByteArray("theirs too\r\n"));
        QVERIFY(!QFileInfo(game.plugins_file()).isSymLink());
        QVERIFY(!QFileInfo(game.load_order_file()).isSymLink());
        QCOMPARE(modified_seconds(outside + "/Base.esp"), qint64(1'600'000'000));
        // The plugin must still be a link: sorting may change its time but not put a copy in its
        // place.
        QVERIFY(QFileInfo(game.data_folder + "/Base.esp").isSymLink());
        // The order the link's own time gives is the sorted one (the active
        // set is what the linked plugins.txt named: nothing).
        QCOMPARE(run(game, {}).out.section('\n', 1), QStringLiteral("* FalloutNV.esm (master)\n  DeadMoney.esm (master)\n"
                                                                    "  Z.esm (master)\n  Base.esp\n  Patch.esp\n"));
    }

    // A master's name in a header cannot forge a line of the listing.
    void masters_are_shown_without_control_characters()
    {
        const FakeGame game = make_fake_game(fresh_home());
        QVERIFY(write_plugins(game, {"FalloutNV.esm|m|0|"}));
        // The second master's name holds a line break followed by text shaped like an active
        // plugin's row, and ends in an escape character.
        QVERIFY(write_plugin(game.data_folder, "Forged.esp", false, {"FalloutNV.esm", "X\r\n* Fake.esp\x1b"}, 1'300'000'000));
        const Run listed = run(game, {});
        QCOMPARE(listed.exit, 0);
        // The three control characters each become U+FFFD, so the name stays on one line.
        // FalloutNV.esm is installed and therefore not among the missing.
        QCOMPARE(listed.out.section('\n', 1),
                 QString::fromUtf8("* FalloutNV.esm (master)\n  Forged.esp (missing masters: X\uFFFD\uFFFD* Fake.esp\uFFFD)\n"));
    }

    void unreadable_plugin_reported()
    {
        const FakeGame game = make_fake_game(fresh_home());
        // The flag d gives Broken.esp a damaged header. By time the order is B.esp, Broken.esp,
        // C.esp, and B.esp needs C.esp.
        QVERIFY(write_plugins(game, {"FalloutNV.esm|m|0|", "B.esp||1|C.esp", "Broken.esp|d|2|", "C.esp||3|"}));
        const Run sorted = run(game, {"--sort"});
        QCOMPARE(sorted.exit, 0);
        // B.esp and C.esp change places around Broken.esp, which keeps its position. One
        // unreadable header does not make the sort fail; it is reported in the notes.
        QCOMPARE(sorted.out, "plugins file: " + game.plugins_file()
                                 + "\n* FalloutNV.esm (master)\n  C.esp\n  Broken.esp\n  B.esp\n");
        QCOMPARE(sorted.notes, QString("Kept in place, because its header cannot be read: Broken.esp: the plugin's "
                                       "header is damaged: the file ends inside the TES4 record\n"));
    }

    void command_without_plugins_file()
    {
        const FakeGame game = make_fake_game(fresh_home(), false);
        QVERIFY(write_plugin(game.data_folder, "FalloutNV.esm", true));
        QVERIFY(write_plugin(game.data_folder, "A.esp", false, {"B.esm"}));
        // Listing works without a plugins file: FalloutNV.esm still counts as active, and A.esp is
        // shown as inactive with its missing master.
        QCOMPARE(plugins_listing(game.game_folder),
                 QString("plugins file: not found\n* FalloutNV.esm (master)\n  A.esp (missing masters: B.esm)\n"));
        QString text;
        QTextStream out(&text);
        QCOMPARE(run_plugins_command(game.game_folder, {"--activate", "A.esp"}, out), 1);
        QCOMPARE(text, "Plugins file not found: the game's Proton prefix has no folder " + game.plugins_folder
                           + " (the game creates it when it first runs)\n");
        // The refused command must not create the folder itself, as that is left to the game's
        // first run.
        QVERIFY(!QFileInfo::exists(game.plugins_folder));
    }
};

OZMAREL_TEST_MAIN(TestPluginsCommand)

} // namespace tst_plugins_command

#include "tst_plugins_command.moc"
