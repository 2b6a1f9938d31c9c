#include "game/load_order_rules.h"
#include "game/load_order_save.h"
#include "game/plugin_header.h"
#include "game/plugins_command.h"
#include "support/folder_tree.h"
#include "support/game_fixture.h"
#include "support/test_main.h"

using namespace ozmarel;

namespace {

// A plugin in a table row: "NAME|FLAGS|MINUTE|MASTER,MASTER". FLAGS: m for the
// master flag, d for a damaged header, a for listed in plugins.txt. MINUTE sets
// its modification time, minutes after a fixed day.
const qint64 kSomeDay = 1600000000;

void write_plugins(const FakeGame &game, const QStringList &specs, const QByteArray &comments = {})
{
    QByteArray listed = comments;
    for (const QString &spec : specs) {
        const QStringList part = spec.split(QLatin1Char('|'));
        const QString name = part[0];
        const QStringList masters = part[3].isEmpty() ? QStringList() : part[3].split(QLatin1Char(','));
        QVERIFY(write_plugin(game.data_folder, name, part[1].contains('m'), masters,
                             kSomeDay + 60 * part[2].toLongLong()));
        if (part[1].contains('d'))
            QVERIFY(write_file(game.data_folder + '/' + name, plugin_bytes(false).left(30)));
        set_modified(game.data_folder + '/' + name, kSomeDay + 60 * part[2].toLongLong());
        if (part[1].contains('a'))
            listed += name.toLatin1() + "\r\n";
    }
    if (QFileInfo(game.plugins_folder).isDir())
        QVERIFY(write_file(game.plugins_file(), listed));
}

FakeGame game_with(const QStringList &specs, const QByteArray &comments = {})
{
    const FakeGame game = make_fake_game(fresh_home());
    write_plugins(game, specs, comments);
    return game;
}

QString listing(const QString &game_folder, int expected_exit = 0)
{
    QString text;
    QTextStream out(&text);
    const int exit = run_plugins_command(game_folder, {}, out);
    if (exit != expected_exit)
        return QStringLiteral("exit %1: %2").arg(exit).arg(text);
    return text;
}

const QStringList kBasic{"FalloutNV.esm|m|50|", "A.esm|m|3|FalloutNV.esm", "B.esp|a|1|A.esm",
                         "C.esp||2|FalloutNV.esm"};

} // namespace

class TestPlugins : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void header_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<bool>("master");
        QTest::addColumn<QStringList>("masters");
        const QByteArray two = plugin_bytes(false, {"FalloutNV.esm", "Café.esm"});
        QTest::newRow("master, no masters") << plugin_bytes(true) << true << true << QStringList();
        QTest::newRow("plugin with masters") << two << true << false << QStringList{"FalloutNV.esm", "Café.esm"};
        QTest::newRow("master with masters") << plugin_bytes(true, {"A.esm"}) << true << true << QStringList{"A.esm"};
        QTest::newRow("header alone") << plugin_bytes(true).left(24) + QByteArray() << false << false << QStringList();
        QTest::newRow("cut inside the record") << two.left(60) << false << false << QStringList();
        QTest::newRow("shorter than a header") << QByteArray("TES4\x01") << false << false << QStringList();
        QTest::newRow("empty file") << QByteArray() << false << false << QStringList();
        QTest::newRow("not a plugin") << QByteArray("TES3") + two.mid(4) << false << false << QStringList();
        QByteArray overrun = plugin_bytes(false, {"A.esm"});
        overrun[24 + 4] = char(0xff); // the HEDR claims more bytes than the record holds
        QTest::newRow("subrecord overruns") << overrun << false << false << QStringList();
        QByteArray huge = plugin_bytes(false);
        huge[7] = char(0x7f);
        QTest::newRow("absurd record size") << huge << false << false << QStringList();
    }

    void header()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, readable);
        const QString path = fresh_home() + "/plugin.esp";
        QVERIFY(write_file(path, bytes));
        const auto header = read_plugin_header(path);
        QCOMPARE(header.ok(), readable);
        if (!readable) {
            QVERIFY(header.error().startsWith("the plugin's header is damaged: "));
            return;
        }
        QTEST(header->master, "master");
        QTEST(header->masters, "masters");
    }

    void plugins_file_bytes_data()
    {
        QTest::addColumn<QByteArray>("read");
        QTest::addColumn<QStringList>("active");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("CRLF and comments") << QByteArray("# by hand\r\nA.esm\r\nB.esp\r\n") << QStringList{"A.esm", "B.esp"}
                                           << QByteArray("# by hand\r\nA.esm\r\nB.esp\r\n");
        QTest::newRow("LF, blank lines, no last line end") << QByteArray("A.esm\n\n  B.esp \nC.esp")
                                                           << QStringList{"A.esm", "B.esp", "C.esp"}
                                                           << QByteArray("A.esm\r\nB.esp\r\nC.esp\r\n");
        QTest::newRow("comments go to the top") << QByteArray("A.esm\r\n#one\r\nB.esp\r\n# two \xe9\r\n")
                                                << QStringList{"A.esm", "B.esp"}
                                                << QByteArray("#one\r\n# two \xe9\r\nA.esm\r\nB.esp\r\n");
        QTest::newRow("Windows-1252 name") << QByteArray("Caf\xe9 \x80.esp\r\n") << QStringList{"Café €.esp"}
                                           << QByteArray("Caf\xe9 \x80.esp\r\n");
        QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbf" "A.esm\r\n") << QStringList{"A.esm"}
                                         << QByteArray("A.esm\r\n");
        QTest::newRow("empty") << QByteArray() << QStringList() << QByteArray();
    }

    void plugins_file_bytes()
    {
        QFETCH(QByteArray, read);
        QFETCH(QByteArray, written);
        const QString path = fresh_home() + "/plugins.txt";
        QVERIFY(write_file(path, read));
        const auto file = read_plugins_file(path);
        QVERIFY(file.ok());
        QTEST(file->active, "active");
        QVERIFY(write_plugins_file(path, file.value()).ok());
        QCOMPARE(read_file(path), written);
        QCOMPARE(folder_tree(QFileInfo(path).path()).keys(), QStringList{"plugins.txt"});
    }

    void plugins_file_refusals()
    {
        const auto foreign = ozmarel::plugins_file_bytes(PluginsFile{{}, {"A.esm", "日本.esp"}});
        QVERIFY(!foreign.ok());
        QVERIFY(foreign.error().contains("日本.esp") && foreign.error().contains("Windows-1252"));
        QStringList many;
        for (int i = 0; i < 256; ++i)
            many << QStringLiteral("P%1.esp").arg(i);
        QVERIFY(!ozmarel::plugins_file_bytes(PluginsFile{{}, many}).ok());
        many.removeLast();
        QVERIFY(ozmarel::plugins_file_bytes(PluginsFile{{}, many}).ok());
    }

    void read_order_data()
    {
        QTest::addColumn<QStringList>("plugins");
        QTest::addColumn<QString>("expected");
        QTest::newRow("masters first, then by time")
            << kBasic << "plugins file: @PLUGINS@\n* FalloutNV.esm (master)\n  A.esm (master)\n"
                         "* B.esp (inactive masters: A.esm)\n  C.esp\n";
        QTest::newRow("ties by name, flag not extension")
            << QStringList{"b.esp||1|", "A.esp||1|", "Flagged.esp|m|9|", "Plain.esm||0|"}
            << "plugins file: @PLUGINS@\n  Flagged.esp (master)\n  Plain.esm\n  A.esp\n  b.esp\n";
        QTest::newRow("missing and later masters, damaged")
            << QStringList{"FalloutNV.esm|m|0|", "Early.esm|ma|1|Late.esm", "Late.esm|ma|9|", "X.esp|a|1|Gone.esm,Late.esm,Lost.esm",
                           "Broken.esm|d|2|", "Y.esp|a|3|FalloutNV.esm"}
            << "plugins file: @PLUGINS@\n* FalloutNV.esm (master)\n"
               "* Early.esm (master) (masters loading after it: Late.esm)\n  Broken.esm (unreadable: the plugin's header "
               "is damaged: the file ends inside the TES4 record)\n* Late.esm (master)\n"
               "* X.esp (missing masters: Gone.esm, Lost.esm)\n* Y.esp\n";
    }

    void read_order()
    {
        QFETCH(QStringList, plugins);
        QFETCH(QString, expected);
        const FakeGame game = game_with(plugins);
        QCOMPARE(listing(game.game_folder), expected.replace("@PLUGINS@", game.plugins_file()));
    }

    void case_insensitive_names()
    {
        const FakeGame game = game_with({"FalloutNV.esm|m|0|", "MyMod.esp||1|mymod.ESM", "MyMod.esm|m|1|"});
        QVERIFY(write_file(game.plugins_file(), "mymod.esp\r\nMYMOD.ESM\r\n"));
        QCOMPARE(listing(game.game_folder), "plugins file: " + game.plugins_file()
                                                + "\n* FalloutNV.esm (master)\n* MyMod.esm (master)\n* MyMod.esp\n");
    }

    void save_writes_times_and_files()
    {
        const FakeGame game = game_with(kBasic, "# kept\r\n");
        auto plugins = open_game_plugins(game.game_folder);
        QVERIFY(plugins.ok());
        QVERIFY(set_active(plugins->order, 1, true).ok());
        QVERIFY(save_game_plugins(plugins.value()).ok());
        QCOMPARE(read_file(game.plugins_file()), QByteArray("# kept\r\nFalloutNV.esm\r\nA.esm\r\nB.esp\r\n"));
        QCOMPARE(read_file(game.load_order_file()), QByteArray("FalloutNV.esm\r\nA.esm\r\nB.esp\r\nC.esp\r\n"));
        const QStringList order{"FalloutNV.esm", "A.esm", "B.esp", "C.esp"};
        for (int i = 0; i < order.size(); ++i)
            QCOMPARE(modified_seconds(game.data_folder + '/' + order[i]), load_order_time(i));
        QCOMPARE(load_order_time(0), QDateTime(QDate(2000, 1, 1), QTime(0, 0)).toSecsSinceEpoch());
        QCOMPARE(load_order_time(3) - load_order_time(2), qint64(60));

        auto again = open_game_plugins(game.game_folder);
        QCOMPARE(again->order.names(), order);
        QCOMPARE(set_load_order_times(again->order, game.data_folder).value(), QStringList());
        QVERIFY(move_plugin(again->order, 3, 2).ok());
        QCOMPARE(set_load_order_times(again->order, game.data_folder).value(), (QStringList{"C.esp", "B.esp"}));
        QCOMPARE(open_game_plugins(game.game_folder)->order.names(), (QStringList{"FalloutNV.esm", "A.esm", "C.esp", "B.esp"}));
    }

    void moves_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("outcome"); // the order after it, or the start of the refusal
        QTest::newRow("plugin up") << 4 << 3 << "FalloutNV.esm A.esm M.esm C.esp B.esp";
        QTest::newRow("master down") << 1 << 2 << "FalloutNV.esm M.esm A.esm B.esp C.esp";
        QTest::newRow("same place") << 3 << 3 << "FalloutNV.esm A.esm M.esm B.esp C.esp";
        QTest::newRow("game master moved") << 0 << 2 << "FalloutNV.esm always loads first";
        QTest::newRow("above the game master") << 2 << 0 << "FalloutNV.esm always loads first";
        QTest::newRow("plugin among masters") << 3 << 2 << "B.esp is not a master, so it cannot load before the master M.esm";
        QTest::newRow("master after plugins") << 2 << 4 << "M.esm is a master, so it cannot load after C.esp, which is not";
        QTest::newRow("past the end") << 1 << 5 << "Position 5 is outside the load order, which has positions 0 to 4";
    }

    void moves()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QString, outcome);
        const FakeGame game = game_with({"FalloutNV.esm|m|0|", "A.esm|m|1|", "M.esm|m|2|", "B.esp||3|", "C.esp||4|"});
        auto plugins = open_game_plugins(game.game_folder);
        const Status moved = move_plugin(plugins->order, from, to);
        const QString order = plugins->order.names().join(' ');
        QCOMPARE(moved.ok() ? order : moved.error(), outcome);
        if (!moved.ok())
            QCOMPARE(order, QString("FalloutNV.esm A.esm M.esm B.esp C.esp"));
    }

    void command_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("printed");
        QTest::addColumn<QString>("plugins_txt");
        QTest::newRow("activate") << QStringList{"--activate", "c.esp"} << 0 << "" << "FalloutNV.esm\r\nB.esp\r\nC.esp\r\n";
        QTest::newRow("deactivate") << QStringList{"--deactivate", "B.esp"} << 0 << "" << "FalloutNV.esm\r\n";
        QTest::newRow("move") << QStringList{"--move", "C.esp", "2"} << 0 << "" << "FalloutNV.esm\r\nB.esp\r\n";
        QTest::newRow("game master stays") << QStringList{"--deactivate", "FalloutNV.esm"} << 1
                                           << "FalloutNV.esm is always active\n" << "B.esp\r\n";
        QTest::newRow("out of rule") << QStringList{"--move", "A.esm", "3"} << 1
                                     << "A.esm is a master, so it cannot load after C.esp, which is not\n" << "B.esp\r\n";
        QTest::newRow("unknown plugin") << QStringList{"--activate", "Z.esp"} << 1 << "There is no plugin named Z.esp in @DATA@\n" << "B.esp\r\n";
        QTest::newRow("bad position") << QStringList{"--move", "C.esp", "-1"} << 1
                                      << "The position must be a whole number from 0, not -1\n" << "B.esp\r\n";
        QTest::newRow("unknown option") << QStringList{"--sort"} << 2
                                        << "usage: ozmarel-bench plugins [--activate NAME | --deactivate NAME | --move NAME POSITION]\n" << "B.esp\r\n";
    }

    void command()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, printed);
        const FakeGame game = game_with(kBasic);
        QString text;
        QTextStream out(&text);
        QTEST(run_plugins_command(game.game_folder, args, out), "exit");
        QCOMPARE(text, printed.replace("@DATA@", game.data_folder));
        QTEST(QString::fromLatin1(read_file(game.plugins_file())), "plugins_txt");
    }

    void command_without_plugins_file()
    {
        const FakeGame game = make_fake_game(fresh_home(), false);
        QVERIFY(write_plugin(game.data_folder, "FalloutNV.esm", true));
        QVERIFY(write_plugin(game.data_folder, "A.esp", false, {"B.esm"}));
        QCOMPARE(listing(game.game_folder),
                 QString("plugins file: not found\n* FalloutNV.esm (master)\n  A.esp (missing masters: B.esm)\n"));
        QString text;
        QTextStream out(&text);
        QCOMPARE(run_plugins_command(game.game_folder, {"--activate", "A.esp"}, out), 1);
        QCOMPARE(text, "Plugins file not found: the game's Proton prefix has no folder " + game.plugins_folder
                           + " (the game creates it when it first runs)\n");
        QVERIFY(!QFileInfo::exists(game.plugins_folder));
    }
};

OZMAREL_TEST_MAIN(TestPlugins)
#include "tst_plugins.moc"
