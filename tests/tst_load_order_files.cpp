/*
 * Checks how load order lists are parsed from bytes, imported into a game and exported again.
 * Parsing needs no game. The import and export tests first build one on disk with game_with(),
 * then load it with opened(). Paths under the home folder are taken only after game_with(),
 * because that calls fresh_home(). The main import test opens the game a second time afterwards,
 * so it compares what was saved and not just the object in memory.
 */
#include "game/game_plugins.h"
#include "game/load_order_files.h"
#include "support/folder_tree.h"
#include "support/game_fixture.h"
#include "support/test_main.h"

namespace tst_load_order_files {

using namespace ozmarel;

// QVERIFY contains a bare return, so it cannot be used in a function that returns a value. A
// failed set-up ends the whole run through qFatal instead.
FakeGame game_with(const QStringList &described)
{
    const FakeGame game = make_fake_game(fresh_home());
    if (!write_plugins(game, described))
        qFatal("cannot write the plugins of a test game");
    return game;
}

// Calls open_game_plugins() again each time, so a test can compare the GamePlugins it changed with
// one opened afterwards.
GamePlugins opened(const FakeGame &game)
{
    auto plugins = open_game_plugins(game.game_folder);
    if (!plugins)
        qFatal("cannot open the test game's plugins");
    return plugins.value();
}

// Every plugin file's modification time, to see that nothing touched them.
QMap<QString, qint64> times(const FakeGame &game)
{
    QMap<QString, qint64> times;
    for (const QString &name : QDir(game.data_folder).entryList(QDir::Files))
        times.insert(name, modified_seconds(game.data_folder + '/' + name));
    return times;
}

// QtTest runs the private slots as tests and takes the rows of a test from the slot of the same
// name ending in _data. The class is declared in a .cpp file, so moc's output has to be included
// at the end.
class TestLoadOrderFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("marked");
        QTest::newRow("a guide's list: a comment, LF")
            << QByteArray("# Written by a mod manager.\nFalloutNV.esm\nDeadMoney.esm\nWasteland Fixes - All DLC.esm\n"
                          "tiny tweaks.esp\n")
            << QStringList{"FalloutNV.esm", "DeadMoney.esm", "Wasteland Fixes - All DLC.esm", "tiny tweaks.esp"}
            << QStringList{};
        // The literal is split after the byte-order mark because F is a hex digit: written
        // together, \xbfF would be read as one escape. Spaces around a name are dropped, and the
        // last line counts without a line end.
        QTest::newRow("byte-order mark, CRLF, UTF-8 names, blank lines")
            << QByteArray("\xef\xbb\xbf" "FalloutNV.esm\r\n\r\n  Caf\xc3\xa9 Patch.esp  \r\nB.esp")
            << QStringList{"FalloutNV.esm", "Café Patch.esp", "B.esp"} << QStringList{};
        // The byte E9 followed by a space is not valid UTF-8, so the bytes must be read as
        // Windows-1252. The byte 80 tells that apart from Latin-1, where it would not be the euro
        // sign.
        QTest::newRow("Windows-1252 names") << QByteArray("Caf\xe9 \x80.esp\r\nA.esp\r\n")
                                            << QStringList{"Café €.esp", "A.esp"} << QStringList{};
        // A marked name goes into both lists, without its star and the space after it. A star
        // alone names nothing, and a comment may be indented.
        QTest::newRow("markers") << QByteArray("*FalloutNV.esm\n* Marked.esp\nPlain.esp\n   # an indented note\n*\n")
                                 << QStringList{"FalloutNV.esm", "Marked.esp", "Plain.esp"}
                                 << QStringList{"FalloutNV.esm", "Marked.esp"};
        // The first spelling is the one kept.
        QTest::newRow("a name twice, in other case") << QByteArray("A.esp\r\na.ESP\r\n") << QStringList{"A.esp"}
                                                     << QStringList{};
        QTest::newRow("empty") << QByteArray() << QStringList{} << QStringList{};
    }

    void parse()
    {
        QFETCH(QByteArray, bytes);
        const LoadOrderList list = parse_load_order_list(bytes);
        QTEST(list.names, "names");
        QTEST(list.marked, "marked");
    }

    void import_data()
    {
        QTest::addColumn<QStringList>("plugins"); // as write_plugins takes them
        QTest::addColumn<QString>("file_name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<QStringList>("active");
        QTest::addColumn<QStringList>("notes");
        const QStringList guide_game{"FalloutNV.esm|m|0|", "DeadMoney.esm|m|1|FalloutNV.esm", "Mine.esp|a|2|FalloutNV.esm",
                                     "Guide Base.esm|m|3|FalloutNV.esm", "guide fix.esp||4|Guide Base.esm",
                                     "Guide Patch.esp||5|", "Later.esm|m|6|FalloutNV.esm"};
        // The result keeps the installed spelling, guide fix.esp, not the list's GUIDE FIX.esp.
        // Later.esm is listed after that .esp but has the master flag, so it moves ahead and is
        // noted. Mine.esp is not in the list; it keeps a place and stays active, as a
        // loadorder.txt without markers leaves the active set alone.
        QTest::newRow("a guide's loadorder.txt")
            << guide_game << "loadorder.txt"
            << QByteArray("# This file was written by a mod manager.\nFalloutNV.esm\nDeadMoney.esm\nHonestHearts.esm\n"
                          "Guide Base.esm\nGUIDE FIX.esp\nLater.esm\nGuide Patch.esp\n")
            << QStringList{"FalloutNV.esm", "DeadMoney.esm", "Guide Base.esm", "Later.esm", "guide fix.esp",
                           "Mine.esp", "Guide Patch.esp"}
            << QStringList{"FalloutNV.esm", "Mine.esp"}
            << QStringList{"These plugins it names are not installed: HonestHearts.esm.",
                           "Moved so that masters load first, each before the plugins that need it: Later.esm."};
        const QStringList small{"FalloutNV.esm|m|0|", "A.esp|a|1|", "B.esp||2|", "C.esp||3|"};
        // A plugins.txt also sets what is active: A.esp was active and is not listed, so it ends
        // up inactive. It still keeps its place right after FalloutNV.esm.
        QTest::newRow("a plugins.txt with a BOM and CRLF, names in other case")
            << small << "plugins.txt" << QByteArray("\xef\xbb\xbf# by hand\r\nfalloutnv.esm\r\nc.esp\r\nB.ESP\r\n")
            << QStringList{"FalloutNV.esm", "A.esp", "C.esp", "B.esp"}
            << QStringList{"FalloutNV.esm", "C.esp", "B.esp"} << QStringList{};
        // Markers make a loadorder.txt set the active plugins too, so A.esp, listed without a
        // star, is switched off. C.esp is not listed and stays right behind B.esp, its neighbour
        // before the import.
        QTest::newRow("a loadorder.txt with markers") << small << "LoadOrder.txt" << QByteArray("*B.esp\nA.esp\n")
                                                      << QStringList{"FalloutNV.esm", "B.esp", "C.esp", "A.esp"}
                                                      << QStringList{"FalloutNV.esm", "B.esp"} << QStringList{};
        QTest::newRow("a plain list keeps the active set; the first stay first")
            << small << "my order.txt" << QByteArray("C.esp\nMissing.esp\nA.esp\n")
            << QStringList{"FalloutNV.esm", "C.esp", "A.esp", "B.esp"} << QStringList{"FalloutNV.esm", "A.esp"}
            << QStringList{"These plugins it names are not installed: Missing.esp."};
        // The note names the master that was brought forward, Base.esp, not Patch.esp, which had
        // to wait for it.
        QTest::newRow("a plugin before its master")
            << QStringList{"FalloutNV.esm|m|0|", "Base.esp|a|2|", "Patch.esp|a|1|Base.esp"} << "loadorder.txt"
            << QByteArray("FalloutNV.esm\nPatch.esp\nBase.esp\n")
            << QStringList{"FalloutNV.esm", "Base.esp", "Patch.esp"}
            << QStringList{"FalloutNV.esm", "Base.esp", "Patch.esp"}
            << QStringList{"Moved so that masters load first, each before the plugins that need it: Base.esp."};
    }

    void import()
    {
        QFETCH(QStringList, plugins);
        QFETCH(QString, file_name);
        QFETCH(QByteArray, bytes);
        const FakeGame game = game_with(plugins);
        const QString path = QDir::homePath() + "/Downloads/" + file_name;
        QVERIFY(write_file(path, bytes));
        GamePlugins game_plugins = opened(game);
        const auto imported = import_load_order(game_plugins, path);
        QVERIFY2(imported.ok(), qPrintable(imported.error()));
        QTEST(imported->notes(), "notes");
        // Opened from disk again, so the order and the active set compared below are the saved
        // ones.
        const GamePlugins after = opened(game);
        QTEST(after.order.names(), "order");
        QTEST(after.order.active_names(), "active");
        // The object passed to the import must end up with the same order as the saved game.
        QCOMPARE(game_plugins.order.names(), after.order.names());
        // The saved list has every plugin, active or not, as UTF-8 with CRLF after each name, the
        // last included.
        QCOMPARE(read_file(game.load_order_file()), QByteArray(after.order.names().join("\r\n").toUtf8() + "\r\n"));
    }

    void importing_the_order_there_is_changes_nothing()
    {
        const FakeGame game = game_with({"FalloutNV.esm|m|0|", "A.esp|a|1|", "B.esp||2|"});
        const QString path = QDir::homePath() + "/loadorder.txt";
        QVERIFY(write_file(path, "FalloutNV.esm\r\nA.esp\r\nB.esp\r\nNot Here.esp\r\n"));
        const auto before = times(game);
        GamePlugins plugins = opened(game);
        const auto imported = import_load_order(plugins, path);
        // Not Here.esp is not installed, and naming it must not count as a change.
        QVERIFY(imported.ok() && !imported->changed);
        QCOMPARE(times(game), before);
        // times() looks only into the data folder, so the load order file and the plugins file are
        // checked separately.
        QVERIFY(!QFileInfo::exists(game.load_order_file()));
        QCOMPARE(read_file(game.plugins_file()), QByteArray("A.esp\r\n"));
    }

    void import_failures_save_nothing_data()
    {
        QTest::addColumn<QString>("file"); // under HOME
        QTest::addColumn<QString>("error");
        QTest::newRow("no such file") << "/gone.txt" << "Cannot read @HOME@/gone.txt: No such file or directory";
        // This row ends at the colon because the test compares only the start of the message.
        QTest::newRow("a folder") << "/folder" << "Cannot read @HOME@/folder: ";
        QTest::newRow("a cycle") << "/cycle.txt" << "Cannot sort the load order, because these plugins must each load "
                                                   "before the other: B.esp, A.esp (B.esp has A.esp as a master; "
                                                   "A.esp has B.esp as a master)";
    }

    void import_failures_save_nothing()
    {
        QFETCH(QString, file);
        QFETCH(QString, error);
        // A.esp and B.esp are each other's master, so no order can satisfy both. The message
        // starts with B.esp because cycle.txt lists it first.
        const FakeGame game = game_with({"FalloutNV.esm|m|0|", "A.esp|a|1|B.esp", "B.esp||2|A.esp"});
        QDir().mkpath(QDir::homePath() + "/folder");
        QVERIFY(write_file(QDir::homePath() + "/cycle.txt", "B.esp\nA.esp\n"));
        const auto before = times(game);
        GamePlugins plugins = opened(game);
        const auto imported = import_load_order(plugins, QDir::homePath() + file);
        QVERIFY(!imported.ok());
        // @HOME@ is filled in here and not in the rows, which are made before game_with() has
        // called fresh_home().
        QVERIFY2(imported.error().startsWith(error.replace("@HOME@", QDir::homePath())), qPrintable(imported.error()));
        QCOMPARE(times(game), before);
        QVERIFY(!QFileInfo::exists(game.load_order_file()));
        // A failed import must leave the order in memory as it was, too.
        QCOMPARE(plugins.order.names(), opened(game).order.names());
    }

    void exports_data()
    {
        QTest::addColumn<QString>("file_name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("loadorder.txt") << "loadorder.txt" << QByteArray("FalloutNV.esm\r\nA.esm\r\nCaf\xc3\xa9.esp\r\nB.esp\r\n");
        QTest::newRow("any other name") << "guide order.txt" << QByteArray("FalloutNV.esm\r\nA.esm\r\nCaf\xc3\xa9.esp\r\nB.esp\r\n");
        // A plugins.txt, matched in any case, gets only the active plugins, so A.esm and B.esp are
        // left out. It is written in Windows-1252, where é is the single byte E9; the other rows
        // expect UTF-8.
        QTest::newRow("plugins.txt") << "Plugins.TXT" << QByteArray("FalloutNV.esm\r\nCaf\xe9.esp\r\n");
    }

    void exports()
    {
        QFETCH(QString, file_name);
        const FakeGame game = game_with({"FalloutNV.esm|m|0|", "A.esm|m|1|", "Café.esp|a|2|", "B.esp||3|"});
        const QString folder = QDir::homePath() + "/exported";
        QDir().mkpath(folder);
        QVERIFY(export_load_order(opened(game).order, folder + '/' + file_name).ok());
        // The exported file must be the only thing in the folder, with no temporary file left
        // beside it.
        QCOMPARE(folder_tree(folder).keys(), QStringList{file_name});
        QTEST(read_file(folder + '/' + file_name), "bytes");
        QVERIFY(!export_load_order(opened(game).order, QDir::homePath() + "/no/such/folder/loadorder.txt").ok());
    }
};

OZMAREL_TEST_MAIN(TestLoadOrderFiles)

} // namespace tst_load_order_files

#include "tst_load_order_files.moc"
