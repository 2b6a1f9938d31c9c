/*
 * Checks plugin handling from the bytes of one header up to the load order of a whole game. Tests
 * that need a game describe its plugins in short strings, which game_with turns into files under a
 * fresh home. open_game_plugins reads them back, set_active and move_plugin change the order in
 * memory, and save_game_plugins or set_load_order_times puts it on disk. The order is taken from
 * the files' modification times, with masters ahead of other plugins, so several tests set times
 * and then look at the order that results.
 */
#include "game/game_plugins.h"
#include "game/load_order_rules.h"
#include "game/load_order_save.h"
#include "game/plugin_header.h"
#include "support/folder_tree.h"
#include "support/game_fixture.h"
#include "support/test_main.h"

namespace tst_plugins {

using namespace ozmarel;

FakeGame game_with(const QStringList &described, const QByteArray &comments = {})
{
    const FakeGame game = make_fake_game(fresh_home());
    // QVERIFY cannot be used here, because on failure it returns without a value and this function
    // must return a game. qFatal stops the run before a test can work on a half-made one.
    if (!write_plugins(game, described, comments))
        qFatal("cannot write the plugins of a test game");
    return game;
}

// Each string is name|flags|time|masters, with commas between masters; m sets the master flag, a
// makes the plugin active and d damages its header. By time alone these would load as B.esp (1),
// C.esp (2), A.esm (3), FalloutNV.esm (50). Masters go first and the game's own master before
// them, which gives FalloutNV.esm, A.esm, B.esp, C.esp.
const QStringList kBasic{"FalloutNV.esm|m|50|", "A.esm|m|3|FalloutNV.esm", "B.esp|a|1|A.esm",
                         "C.esp||2|FalloutNV.esm"};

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
        // The 24 bytes of the record header are whole, but the data whose size they announce is
        // gone.
        QTest::newRow("header alone") << plugin_bytes(true).left(24) + QByteArray() << false << false << QStringList();
        QTest::newRow("cut inside the record") << two.left(60) << false << false << QStringList();
        QTest::newRow("shorter than a header") << QByteArray("TES4\x01") << false << false << QStringList();
        QTest::newRow("empty file") << QByteArray() << false << false << QStringList();
        // Everything after the first four bytes is the valid plugin from above, so the signature
        // is the one reason to refuse it.
        QTest::newRow("not a plugin") << QByteArray("TES3") + two.mid(4) << false << false << QStringList();
        // The first subrecord starts after the 24-byte record header, and its size follows its
        // four-letter type, so offset 24 + 4 is the low byte of that size.
        QByteArray overrun = plugin_bytes(false, {"A.esm"});
        overrun[24 + 4] = char(0xff); // the HEDR claims more bytes than the record holds
        QTest::newRow("subrecord overruns") << overrun << false << false << QStringList();
        QByteArray huge = plugin_bytes(false);
        // Byte 7 is the top byte of the little-endian record size at offset 4. The record now
        // claims at least 0x7f000000 bytes, about 2 GB, and has to be refused although the file is
        // tiny.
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
        // A refused header holds no master flag or list to compare, so the test ends here for
        // those rows.
        if (!readable) {
            QVERIFY(header.error().startsWith("the plugin's header is damaged: "));
            return;
        }
        QTEST(header->master, "master");
        QTEST(header->masters, "masters");
    }

    // Cuts a valid plugin at each length in two ways: once with the old record size, which must
    // fail, and once with a size that matches the cut, which moves the damage into the subrecords.
    void every_cut_is_damaged_never_a_crash()
    {
        const QByteArray whole = plugin_bytes(true, {"FalloutNV.esm", "Other.esm"});
        // The size at offset 4 leaves out the 24-byte header, so the header is added to find where
        // the record ends. The loop stops one byte short of it, because the full length is the
        // first that must parse.
        const int record_end = 24 + int(qFromLittleEndian<quint32>(whole.constData() + 4));
        for (int size = 0; size < record_end; ++size) {
            QVERIFY2(!parse_plugin_header(whole.left(size)).ok(), qPrintable(QString::number(size)));
            // The same cut with a record size that agrees: the subrecords themselves are cut.
            QByteArray agreeing = whole.left(size);
            // Below 24 bytes size - 24 is negative and would turn into a huge unsigned number, and
            // below 8 bytes the write would run past the buffer.
            if (size >= 24)
                qToLittleEndian(quint32(size - 24), agreeing.data() + 4);
            const auto header = parse_plugin_header(agreeing);
            // A cut that falls between two subrecords leaves a well-formed shorter record, so
            // success is allowed here. A failure still has to carry the usual message.
            QVERIFY(header.ok() || header.error().startsWith("the plugin's header is damaged: "));
        }
        QCOMPARE(parse_plugin_header(whole.left(record_end))->masters, (QStringList{"FalloutNV.esm", "Other.esm"}));
    }

    // The written column is what comes out when the file is read and saved unchanged: comments
    // first in their old order, then the active names, each line ended by CRLF.
    void plugins_file_bytes_data()
    {
        QTest::addColumn<QByteArray>("read");
        QTest::addColumn<QStringList>("active");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("CRLF and comments") << QByteArray("# by hand\r\nA.esm\r\nB.esp\r\n") << QStringList{"A.esm", "B.esp"}
                                           << QByteArray("# by hand\r\nA.esm\r\nB.esp\r\n");
        // Blank lines and the spaces around a name are dropped, and the last name gets the line
        // end it lacked.
        QTest::newRow("LF, blank lines, no last line end") << QByteArray("A.esm\n\n  B.esp \nC.esp")
                                                           << QStringList{"A.esm", "B.esp", "C.esp"}
                                                           << QByteArray("A.esm\r\nB.esp\r\nC.esp\r\n");
        // The byte 0xe9 is not valid UTF-8 on its own; comments have to come back byte for byte.
        QTest::newRow("comments go to the top") << QByteArray("A.esm\r\n#one\r\nB.esp\r\n# two \xe9\r\n")
                                                << QStringList{"A.esm", "B.esp"}
                                                << QByteArray("#one\r\n# two \xe9\r\nA.esm\r\nB.esp\r\n");
        // In Windows-1252 the byte 0x80 is the euro sign, while in Latin-1 it is a control
        // character, so this row tells the two encodings apart.
        QTest::newRow("Windows-1252 name") << QByteArray("Caf\xe9 \x80.esp\r\n") << QStringList{"Café €.esp"}
                                           << QByteArray("Caf\xe9 \x80.esp\r\n");
        // The literal is split because a hex escape takes in as many hex digits as follow: in one
        // piece, the A of A.esm would become part of \xbf. The mark is not written back.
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
        // The folder must hold plugins.txt alone, so a save may leave no temporary or backup file
        // beside it.
        QCOMPARE(folder_tree(QFileInfo(path).path()).keys(), QStringList{"plugins.txt"});
    }

    void plugins_file_refusals()
    {
        // The ozmarel:: prefix is needed because the test method plugins_file_bytes hides the
        // function of the same name inside this class.
        const auto foreign = ozmarel::plugins_file_bytes(PluginsFile{{}, {"A.esm", "日本.esp"}});
        QVERIFY(!foreign.ok());
        QVERIFY(foreign.error().contains("日本.esp") && foreign.error().contains("Windows-1252"));
        QStringList many;
        // Makes P0.esp to P255.esp, 256 names, which is one too many; with the last one removed,
        // 255 are accepted.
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
                         "* B.esp\n  C.esp\n";
        // Flagged.esp leads in spite of its time 9 because it has the master flag. Plain.esm lacks
        // the flag, so it sorts with the plugins and comes first there by time 0; A.esp and b.esp
        // share time 1 and go by name.
        QTest::newRow("ties by name, flag not extension")
            << QStringList{"b.esp||1|", "A.esp||1|", "Flagged.esp|m|9|", "Plain.esm||0|"}
            << "plugins file: @PLUGINS@\n  Flagged.esp (master)\n  Plain.esm\n  A.esp\n  b.esp\n";
        // Broken.esm has no readable flag, yet it stands among the masters by its time, 2 between
        // 1 and 9, without the master mark. X.esp also needs Late.esm, but that one is installed,
        // so only Gone.esm and Lost.esm are named.
        QTest::newRow("missing and later masters, damaged")
            << QStringList{"FalloutNV.esm|m|0|", "Early.esm|ma|1|Late.esm", "Late.esm|ma|9|", "X.esp|a|1|Gone.esm,Late.esm,Lost.esm",
                           "Broken.esm|d|2|", "Y.esp|a|3|FalloutNV.esm"}
            << "plugins file: @PLUGINS@\n* FalloutNV.esm (master)\n"
               "* Early.esm (master)\n  Broken.esm\n* Late.esm (master)\n"
               "* X.esp (missing masters: Gone.esm, Lost.esm)\n* Y.esp\n";
    }

    void read_order()
    {
        QFETCH(QStringList, plugins);
        QFETCH(QString, expected);
        const FakeGame game = game_with(plugins);
        QCOMPARE(plugins_listing(game.game_folder), expected.replace("@PLUGINS@", game.plugins_file()));
    }

    void master_problems_data()
    {
        QTest::addColumn<QStringList>("plugins");
        QTest::addColumn<QString>("plugin");
        QTest::addColumn<QStringList>("missing");
        QTest::addColumn<QStringList>("inactive");
        QTest::addColumn<QStringList>("later");
        // A.esm is installed and loads before B.esp, but it has no a flag, so it is reported as
        // inactive and in no other list.
        QTest::newRow("an inactive master") << kBasic << "B.esp" << QStringList() << QStringList{"A.esm"}
                                            << QStringList();
        // Early.esm (time 1) loads before its master Late.esm (time 9). Late.esm is installed and
        // active, so only the later list is filled, and the missing masters of X.esp do not show
        // up here.
        QTest::newRow("missing and later masters")
            << QStringList{"FalloutNV.esm|m|0|", "Early.esm|ma|1|Late.esm", "Late.esm|ma|9|",
                           "X.esp|a|1|Gone.esm,Late.esm,Lost.esm"}
            << "Early.esm" << QStringList() << QStringList() << QStringList{"Late.esm"};
        QTest::newRow("masters that are missing") << QStringList{"FalloutNV.esm|m|0|", "X.esp|a|1|Gone.esm,Lost.esm"}
                                                  << "X.esp" << QStringList{"Gone.esm", "Lost.esm"} << QStringList()
                                                  << QStringList();
    }

    void master_problems()
    {
        QFETCH(QStringList, plugins);
        QFETCH(QString, plugin);
        const FakeGame game = game_with(plugins);
        const auto opened = open_game_plugins(game.game_folder);
        QVERIFY(opened);
        const MasterProblems problems = opened->order.master_problems(opened->order.index_of(plugin));
        QTEST(problems.missing, "missing");
        QTEST(problems.inactive, "inactive");
        QTEST(problems.later, "later");
    }

    void case_insensitive_names()
    {
        const FakeGame game = game_with({"FalloutNV.esm|m|0|", "MyMod.esp||1|mymod.ESM", "MyMod.esm|m|1|"});
        // Both names differ in case from the files, and so does the master that MyMod.esp asks
        // for. The listing must show the names as the files have them, and FalloutNV.esm as active
        // although this list leaves it out.
        QVERIFY(write_file(game.plugins_file(), "mymod.esp\r\nMYMOD.ESM\r\n"));
        QCOMPARE(plugins_listing(game.game_folder), "plugins file: " + game.plugins_file()
                                                + "\n* FalloutNV.esm (master)\n* MyMod.esm (master)\n* MyMod.esp\n");
    }

    void save_writes_times_and_files()
    {
        const FakeGame game = game_with(kBasic, "# kept\r\n");
        auto plugins = open_game_plugins(game.game_folder);
        QVERIFY(plugins.ok());
        // Position 1 is A.esm, the inactive master, so the saved list gains one name between
        // FalloutNV.esm and B.esp.
        QVERIFY(set_active(plugins->order, 1, true).ok());
        QVERIFY(save_game_plugins(plugins.value()).ok());
        QCOMPARE(read_file(game.plugins_file()), QByteArray("# kept\r\nFalloutNV.esm\r\nA.esm\r\nB.esp\r\n"));
        // The load order file names inactive plugins too, which is why C.esp is here and not in
        // plugins.txt.
        QCOMPARE(read_file(game.load_order_file()), QByteArray("FalloutNV.esm\r\nA.esm\r\nB.esp\r\nC.esp\r\n"));
        const QStringList order{"FalloutNV.esm", "A.esm", "B.esp", "C.esp"};
        for (int i = 0; i < order.size(); ++i)
            QCOMPARE(modified_seconds(game.data_folder + '/' + order[i]), load_order_time(i));
        // Position 0 gets local midnight of 1 January 2000 and each next one 60 seconds more, so
        // position 3 gets 00:03.
        QCOMPARE(load_order_time(0), QDateTime(QDate(2000, 1, 1), QTime(0, 0)).toSecsSinceEpoch());
        QCOMPARE(load_order_time(3) - load_order_time(2), qint64(60));

        auto again = open_game_plugins(game.game_folder);
        QCOMPARE(again->order.names(), order);
        // The result names the plugins whose time had to change. Right after a save there are
        // none.
        QCOMPARE(set_load_order_times(again->order, game.data_folder).value(), QStringList());
        // C.esp goes from 3 to 2 and pushes B.esp to 3. Only these two get new times, and they are
        // named in their new order.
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
        // The target is the place the plugin has after the move, not a gap before it: A.esm goes
        // from 1 to 2 and M.esm drops to 1.
        QTest::newRow("master down") << 1 << 2 << "FalloutNV.esm M.esm A.esm B.esp C.esp";
        QTest::newRow("same place") << 3 << 3 << "FalloutNV.esm A.esm M.esm B.esp C.esp";
        QTest::newRow("game master moved") << 0 << 2 << "FalloutNV.esm always loads first";
        QTest::newRow("above the game master") << 2 << 0 << "FalloutNV.esm always loads first";
        QTest::newRow("plugin among masters") << 3 << 2 << "B.esp is not a master, so it cannot load before the master M.esm";
        // At position 4 M.esm would follow both plugins; the message names C.esp, the one just
        // before its new place.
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
        // A refused move must leave the order as it was, since the caller goes on using the same
        // object.
        if (!moved.ok())
            QCOMPARE(order, QString("FalloutNV.esm A.esm M.esm B.esp C.esp"));
    }
};

OZMAREL_TEST_MAIN(TestPlugins)

} // namespace tst_plugins

#include "tst_plugins.moc"
