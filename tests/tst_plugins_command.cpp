#include "game/plugins_command.h"
#include "support/folder_tree.h"
#include "support/game_fixture.h"
#include "support/test_main.h"

using namespace ozmarel;

namespace {

const QStringList kBasic{"FalloutNV.esm|m|50|", "A.esm|m|3|FalloutNV.esm", "B.esp|a|1|A.esm",
                         "C.esp||2|FalloutNV.esm"};

} // namespace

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
        const FakeGame game = make_fake_game(fresh_home());
        QVERIFY(write_plugins(game, kBasic));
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
        QCOMPARE(plugins_listing(game.game_folder),
                 QString("plugins file: not found\n* FalloutNV.esm (master)\n  A.esp (missing masters: B.esm)\n"));
        QString text;
        QTextStream out(&text);
        QCOMPARE(run_plugins_command(game.game_folder, {"--activate", "A.esp"}, out), 1);
        QCOMPARE(text, "Plugins file not found: the game's Proton prefix has no folder " + game.plugins_folder
                           + " (the game creates it when it first runs)\n");
        QVERIFY(!QFileInfo::exists(game.plugins_folder));
    }
};

OZMAREL_TEST_MAIN(TestPluginsCommand)
#include "tst_plugins_command.moc"
