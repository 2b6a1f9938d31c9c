/*
 * Makes saves with known contents and checks what is read back from them, first as bare bytes,
 * then as files in a fake game's prefix, and last through the output of the saves verb. Tests on
 * bytes need no game, while those on folders and plugins start from a fresh home, so nothing
 * carries over from one test to the next. The plugin tests follow one path: write_plugins sets up
 * the game, open_game_plugins reads its order, and a save's plugin list is then compared with that
 * order or made the active one. Expected texts are spelled out in full, so a changed message fails
 * here.
 */
#include "game/save_activation.h"
#include "game/save_file.h"
#include "game/save_list.h"
#include "settings/settings_file.h"
#include "support/bench_run.h"
#include "support/folder_tree.h"
#include "support/game_setup.h"
#include "support/save_builder.h"
#include "support/test_main.h"

namespace tst_saves {

using namespace ozmarel;

// A game whose folder the settings file names, with Fallout.ini in its prefix.
FakeGame kept_game(const QByteArray &ini = typical_game_ini())
{
    // fresh_home() runs first, so that the settings file and the game both belong to the new home
    // and not to an earlier test's.
    const FakeGame game = make_fake_game(fresh_home());
    // A helper that returns a value cannot use QVERIFY, which expands to a plain return, so a
    // failed write ends the run through qFatal.
    if (!save_settings(config_file_path(), {}, game.game_folder))
        qFatal("cannot write the settings file");
    write_game_ini(game, ini);
    return game;
}

// The folder used when no ini file names another one; tests that set SLocalSavePath build their
// path themselves.
QString saves_of(const FakeGame &game) { return game_ini_folder(game) + QStringLiteral("/Saves"); }

// Fields not set here keep SaveContent's defaults, and the expected texts rely on them: Courier,
// level 5, Goodsprings, 001.45.28.
SaveContent with_plugins(const QStringList &plugins)
{
    SaveContent content;
    content.plugins = plugins;
    return content;
}

// Fills a SaveEntry with either the header or the error, so one call gives the summary of a good
// save and of an unreadable one. No file is involved.
QString summary_of(const QByteArray &bytes)
{
    SaveEntry entry;
    auto header = read_save_header(bytes);
    if (header)
        entry.header = header.value();
    else
        entry.unreadable = header.error();
    return save_summary(entry);
}

// The save reader, the saves folder, the plugins' states and the saves verb.
class TestSaves : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this slot first and then runs header_fields() once per row. The summary column
    // holds the whole line, including the default level and play time that the rows do not set.
    void header_fields_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<QString>("summary");
        QTest::newRow("plain") << QByteArray("Courier") << QByteArray("Goodsprings")
                               << "Courier, level 5, Goodsprings, 001.45.28";
        // Windows-1252: é is 0xE9, the euro sign 0x80, the curly apostrophe 0x92.
        QTest::newRow("windows-1252") << QByteArray("Jos\xE9 \x80") << QByteArray("Mick \x26 Ralph\x92s")
                                      << QString::fromUtf8("José €, level 5, Mick & Ralph’s, 001.45.28");
        // An empty field keeps its separators: without a name the line starts with a comma, and
        // without a location two commas stand with a space between them.
        QTest::newRow("empty name") << QByteArray() << QByteArray("Goodsprings") << ", level 5, Goodsprings, 001.45.28";
        QTest::newRow("empty location") << QByteArray("Courier") << QByteArray() << "Courier, level 5, , 001.45.28";
        // Guards against building the summary with chained QString::arg calls, where a %2 inside
        // the player's name would be replaced by the next argument.
        QTest::newRow("percent signs") << QByteArray("%1 %2") << QByteArray("%3") << "%1 %2, level 5, %3, 001.45.28";
    }

    void header_fields()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, location);
        QFETCH(QString, summary);
        // The last plugin name holds the single byte 0xE9, so plugin names are checked for the
        // same decoding as the player's name and location.
        SaveContent content = with_plugins({"FalloutNV.esm", "DeadMoney.esm", QString::fromLatin1("Caf\xE9.esp")});
        content.player_name = name;
        content.location = location;
        content.width = 3;
        content.height = 2;
        const QByteArray bytes = save_bytes(content);
        const auto header = read_save_header(bytes);
        QVERIFY2(header, qPrintable(header.error()));
        QCOMPARE(summary_of(bytes), summary);
        QCOMPARE(header->karma_title, QString("Wanderer"));
        QCOMPARE(header->language, QString("ENGLISH"));
        QCOMPARE(header->save_number, 1u);
        QCOMPARE(header->form_version, quint8(0x1B));
        QCOMPARE(header->plugins, QStringList({"FalloutNV.esm", "DeadMoney.esm", QString::fromUtf8("Café.esp")}));
        // The header carries the screenshot's position and size, not its pixels. Cutting that
        // range out of the bytes shows that both numbers are right; sides of 3 and 2 differ, so
        // swapped ones would show in the summary of pixels.
        QCOMPARE(bytes.mid(int(header->screenshot_offset), int(header->screenshot_size())),
                 save_screenshot_bytes(3, 2));
    }

    // FalloutNV.esm plus Plugin 1 to Plugin 254 makes 255 names, the largest count an unsigned
    // byte can hold. A reader that took the count as signed would fail here.
    void most_plugins()
    {
        QStringList plugins{"FalloutNV.esm"};
        for (int i = 1; i < 255; ++i)
            plugins << QStringLiteral("Plugin %1.esp").arg(i);
        const auto header = read_save_header(save_bytes(with_plugins(plugins)));
        QVERIFY2(header, qPrintable(header.error()));
        QCOMPARE(header->plugins, plugins);
    }

    void unreadable_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        // A good save that the rows below cut short or alter in one byte, so a row's error comes
        // from that change alone.
        const QByteArray whole = save_bytes(with_plugins({"FalloutNV.esm", "A.esp"}));
        // Later cuts are counted from this offset. The first plugin's name starts at list_at + 10
        // and, being 13 characters long, ends at list_at + 23.
        const int list_at = whole.indexOf("FalloutNV.esm") - 10; // the form version byte
        QTest::newRow("empty file") << QByteArray() << "not a save: it does not start with FO3SAVEGAME";
        QTest::newRow("another file") << QByteArray("TES4 and more bytes than a header")
                                      << "not a save: it does not start with FO3SAVEGAME";
        // The magic FO3SAVEGAME is exactly 11 bytes, so the file passes the first check and ends
        // where the header's size should start.
        QTest::newRow("magic only") << whole.left(11) << "truncated: the file ends inside its header";
        QTest::newRow("in the language") << whole.left(40) << "truncated: the file ends inside its header";
        QTest::newRow("in the name") << whole.left(0x6A) << "truncated: the file ends inside its header";
        // Five bytes before the form version, the file still ends within the pixels, so the
        // screenshot is blamed and not the plugin list behind it.
        QTest::newRow("in the screenshot") << whole.left(list_at - 5) << "truncated: the file ends inside its screenshot";
        QTest::newRow("before the list's size") << whole.left(list_at + 3)
                                                << "truncated: the file ends inside its plugin list";
        // Stops after 20 - 10 = 10 characters of the first name, leaving "FalloutNV.", so the list
        // is entered but a name is cut.
        QTest::newRow("in the list") << whole.left(list_at + 20) << "truncated: the file ends inside its plugin list";
        SaveContent fallout_3 = with_plugins({"Fallout3.esm"});
        fallout_3.fallout_3 = true;
        QTest::newRow("fallout 3") << save_bytes(fallout_3) << "a Fallout 3 save, not a New Vegas one";
        QByteArray no_bar = whole;
        // The magic takes bytes 0 to 10, the header's size 11 to 14 and the version 15 to 18,
        // which puts the first closing bar at 0x13, the byte 19 of the message.
        no_bar[0x13] = 'x'; // after the version
        QTest::newRow("a field's end") << no_bar << "damaged: a field's closing | is missing at byte 19";
        SaveContent huge;
        huge.width = 100000;
        huge.height = 1;
        QTest::newRow("huge screenshot") << save_bytes(huge) << "damaged: its screenshot would be 100000 x 1 pixels";
        QByteArray huge_header = whole;
        // Byte 14 is the highest of the little-endian size at 11 to 14, so the size becomes at
        // least 0x7F000000, far beyond the file's end yet still positive as a signed 32-bit
        // number.
        huge_header[14] = char(0x7F);
        // Read back from the altered bytes, because the three lower bytes depend on the save that
        // was built.
        const quint32 huge_size = qFromLittleEndian<quint32>(huge_header.constData() + 11);
        QTest::newRow("huge header") << huge_header
                                     << QStringLiteral("damaged: its header would be %1 bytes").arg(huge_size);
    }

    // Checks the reason twice: as the reader's error, and inside the brackets that the summary
    // puts round it.
    void unreadable()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        const auto header = read_save_header(bytes);
        QVERIFY(!header);
        QCOMPARE(header.error(), reason);
        QCOMPARE(summary_of(bytes), "unreadable (" + reason + ")");
    }

    // The file reader stops after the plugin list and reads the screenshot on demand.
    void file_and_screenshot()
    {
        const QString folder = fresh_home() + "/saves";
        SaveContent content = with_plugins({"FalloutNV.esm"});
        content.width = 16;
        content.height = 10;
        const QString path = write_save(folder, "Save 1.fos", content);
        const auto header = read_save_file(path);
        QVERIFY2(header, qPrintable(header.error()));
        QCOMPARE(header->plugins, QStringList{"FalloutNV.esm"});
        // The pixels need a second read of the file, at the place the header gives, so the path
        // and the header must belong to the same save.
        const auto rgb = read_save_screenshot(path, header.value());
        QVERIFY(rgb);
        QCOMPARE(rgb.value(), save_screenshot_bytes(16, 10));
        QCOMPARE(co_save_path(path), folder + "/Save 1.nvse");
        // The .fos part is matched in any case and replaced where it stands, so a backup keeps its
        // .bak ending. This path was not created: the co-save's name comes from the text alone.
        QCOMPARE(co_save_path(folder + "/Save 1.FOS.bak"), folder + "/Save 1.nvse.bak");
    }

    // Newest first, unreadable saves among the rest, co-saves found in any case.
    void listing()
    {
        const QString folder = fresh_home() + "/Saves";
        write_save(folder, "Old.fos", SaveContent{}, 1'600'000'000);
        write_save(folder, "New.FOS", SaveContent{}, 1'700'000'000);
        // The magic and one more byte: enough to be taken for a save, too short to hold the
        // header's size.
        write_file(folder + "/Broken.fos", "FO3SAVEGAME\x05");
        // Set after writing, since writing gives the file the current time. At 1.65 billion
        // seconds it falls between the other two saves, so the unreadable one must be sorted by
        // time and not put last.
        set_modified(folder + "/Broken.fos", 1'650'000'000);
        // Differs from New.FOS in the case of both its name and its ending, and must still count
        // as that save's co-save.
        write_file(folder + "/new.NVSE", "NVSE");
        write_file(folder + "/notes.txt", "not a save");
        const auto saves = list_saves(folder);
        QCOMPARE(int(saves.size()), 3);
        QCOMPARE(saves[0].file_name, QString("New.FOS"));
        QVERIFY(saves[0].co_save);
        QCOMPARE(saves[1].file_name, QString("Broken.fos"));
        QVERIFY(!saves[1].header);
        QCOMPARE(saves[1].unreadable, QString("truncated: the file ends inside its header"));
        QCOMPARE(saves[2].file_name, QString("Old.fos"));
        QVERIFY(saves[2].header);
        QVERIFY(!saves[2].co_save);
        // A folder that does not exist gives an empty list, not an error.
        QVERIFY(list_saves(folder + "/none").empty());
    }

    // The made column is the folder created on disk below the ini folder, and found is the one
    // expected back. They differ where the ini names a folder that is not there yet.
    void saves_folder_data()
    {
        QTest::addColumn<QByteArray>("fallout_ini");
        QTest::addColumn<QByteArray>("custom_ini");
        QTest::addColumn<QString>("made");
        QTest::addColumn<QString>("found");
        QTest::newRow("no key") << QByteArray("[General]\r\nsLanguage=ENGLISH\r\n") << QByteArray() << "Saves"
                                << "Saves";
        QTest::newRow("in any case") << QByteArray("[general]\r\nslocalsavepath=saves\\Mine\\\r\n") << QByteArray()
                                     << "Saves/mine" << "Saves/mine";
        QTest::newRow("custom wins") << QByteArray("[General]\r\nSLocalSavePath=Saves\\A\\\r\n")
                                     << QByteArray("[General]\r\nSLocalSavePath=Saves\\B\\\r\n") << "Saves/B"
                                     << "Saves/B";
        // Only Saves exists, so the missing last part is returned as the ini spells it. A folder
        // yet to be made is not an error.
        QTest::newRow("not made yet") << QByteArray("[General]\r\nSLocalSavePath=Saves\\New\\\r\n") << QByteArray()
                                      << "Saves" << "Saves/New";
    }

    void saves_folder()
    {
        QFETCH(QByteArray, fallout_ini);
        QFETCH(QByteArray, custom_ini);
        QFETCH(QString, made);
        QFETCH(QString, found);
        const FakeGame game = kept_game(fallout_ini);
        // Written in lower case, and left out when the row has no text, so the other rows run
        // without a custom ini at all.
        if (!custom_ini.isEmpty())
            write_file(game_ini_folder(game) + "/falloutcustom.ini", custom_ini);
        QVERIFY(QDir().mkpath(game_ini_folder(game) + "/" + made));
        const auto folder = find_saves_folder(game.game_folder);
        QVERIFY2(folder, qPrintable(folder.error()));
        QCOMPARE(folder.value(), game_ini_folder(game) + "/" + found);
    }

    // The game saves in its default folder until Fallout.ini says otherwise;
    // a prefix without even the My Games folder has no saves folder.
    void saves_folder_without_fallout_ini()
    {
        const FakeGame game = make_fake_game(fresh_home());
        auto folder = find_saves_folder(game.game_folder);
        QVERIFY(!folder);
        QCOMPARE(folder.error(), "the game has never been started in this prefix (there is no " + game_ini_folder(game)
                                     + ")");
        // Writing the save also creates the folders above it, which is what turns the error into
        // the default folder. There is still no Fallout.ini.
        write_save(saves_of(game), "Save 1.fos", SaveContent{});
        folder = find_saves_folder(game.game_folder);
        QVERIFY2(folder, qPrintable(folder.error()));
        QCOMPARE(folder.value(), saves_of(game));
    }

    void plugin_states()
    {
        const FakeGame game = kept_game();
        // The parts are a plugin's name, its flags (m for master, a for active), a number rising
        // along the load order, and its masters.
        QVERIFY(write_plugins(game, {"FalloutNV.esm|ma|0|", "A.esm|ma|1|", "B.esp||2|", "C.esp|a|3|"}));
        const auto plugins = open_game_plugins(game.game_folder);
        QVERIFY(plugins);
        // The game's active order is FalloutNV.esm, A.esm, C.esp, as B.esp is off. Names match in
        // any case, so a.esm finds A.esm, while the missing and inactive plugins still take up
        // places in the save's order.
        const auto states = save_plugin_states({"FalloutNV.esm", "a.esm", "Gone.esm", "B.esp", "C.esp"},
                                               plugins->order);
        QCOMPARE(int(states.size()), 5);
        QCOMPARE(states[0].state, SavePluginState::Active);
        QCOMPARE(states[1].state, SavePluginState::Active);
        QCOMPARE(states[2].state, SavePluginState::Missing);
        QCOMPARE(states[3].state, SavePluginState::Inactive);
        QCOMPARE(states[4].state, SavePluginState::Elsewhere); // the save had it fifth, the game loads it third
        QVERIFY(lacks_plugins(states));
        QVERIFY(!lacks_plugins(save_plugin_states({"FalloutNV.esm", "A.esm"}, plugins->order)));
    }

    // The save's plugins become the active set, in its order where the masters allow.
    void activate()
    {
        const FakeGame game = kept_game();
        QVERIFY(write_plugins(game, {"FalloutNV.esm|ma|0|", "A.esm|m|1|", "B.esp|a|2|", "C.esp||3|A.esm",
                                     "D.esp||4|", "E.esp|a|5|"}));
        auto plugins = open_game_plugins(game.game_folder);
        QVERIFY(plugins);
        // The save names D.esp, C.esp, A.esm in that order, but A.esm is a master file and must
        // load before both, so it moves up while D.esp stays ahead of C.esp. Gone.esp is reported
        // and does not stop the rest.
        const auto outcome = activate_save_plugins(plugins.value(),
                                                   {"FalloutNV.esm", "D.esp", "C.esp", "A.esm", "Gone.esp"});
        QVERIFY2(outcome, qPrintable(outcome.error()));
        QCOMPARE(outcome->not_installed, QStringList{"Gone.esp"});
        QCOMPARE(read_file(game.plugins_file()), QByteArray("FalloutNV.esm\r\nA.esm\r\nD.esp\r\nC.esp\r\n"));
        // B.esp and E.esp were active but are not in the save, so they lose their mark and stay in
        // the listing. They are absent from the plugins file, which holds the active ones.
        QCOMPARE(plugins_listing(game.game_folder), QString("plugins file: " + game.plugins_file()
                                                           + "\n* FalloutNV.esm (master)\n* A.esm (master)\n"
                                                             "* D.esp\n  E.esp\n* C.esp\n  B.esp\n"));
    }

    void activate_changes_nothing_else()
    {
        const FakeGame game = kept_game();
        QVERIFY(write_plugins(game, {"FalloutNV.esm|ma|0|", "A.esp|a|1|"}));
        const QString ini = game_ini_folder(game) + "/Fallout.ini";
        const QByteArray ini_before = read_file(ini);
        const QByteArray plugins_before = read_file(game.plugins_file());
        auto plugins = open_game_plugins(game.game_folder);
        QVERIFY(plugins);
        // The save lists exactly what is active, in the same order, so the call succeeds with
        // changed false and both files keep their bytes.
        const auto outcome = activate_save_plugins(plugins.value(), {"FalloutNV.esm", "A.esp"});
        QVERIFY(outcome);
        QVERIFY(!outcome->changed);
        QCOMPARE(read_file(game.plugins_file()), plugins_before);
        QCOMPARE(read_file(ini), ini_before);
    }

    void saves_verb_without_saves()
    {
        if (qEnvironmentVariableIsEmpty("OZMAREL_BENCH"))
            QSKIP("OZMAREL_BENCH is not set; run this suite through CTest");
        // kept_game() would write Fallout.ini and so create the ini folder, whose absence is the
        // first case here.
        const FakeGame game = make_fake_game(fresh_home());
        QVERIFY(save_settings(config_file_path(), {}, game.game_folder));
        BenchRun run = bench({"saves"});
        QCOMPARE(run.exit_code, 1);
        QCOMPARE(run.output, "Status: Error - The saves folder was not found, because the game has never been started "
                             "in this prefix (there is no " + game_ini_folder(game) + ")\n");
        // Once the ini folder exists, having no saves is a normal state: exit code 0 and no
        // output.
        write_game_ini(game, typical_game_ini());
        run = bench({"saves"});
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.output, QString());
    }

    void saves_verb()
    {
        if (qEnvironmentVariableIsEmpty("OZMAREL_BENCH"))
            QSKIP("OZMAREL_BENCH is not set; run this suite through CTest");
        const FakeGame game = kept_game();
        QVERIFY(write_plugins(game, {"FalloutNV.esm|ma|0|", "A.esp|a|1|", "B.esp||2|"}));
        SaveContent lacking = with_plugins({"FalloutNV.esm", "B.esp", "Gone.esp", "Lost.esm"});
        lacking.player_name = "Jos\xE9";
        lacking.level = 12;
        write_save(saves_of(game), "Save 2.fos", lacking, 1'700'000'000);
        write_save(saves_of(game), "Save 1.fos", with_plugins({"FalloutNV.esm", "A.esp"}), 1'600'000'000);
        // The newest of the three, and nothing but the magic. It is listed first with its reason,
        // and the exit code stays 0.
        write_file(saves_of(game) + "/Save 3.fos", "FO3SAVEGAME");
        set_modified(saves_of(game) + "/Save 3.fos", 1'800'000'000);
        BenchRun run = bench({"saves"});
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.output, QString::fromUtf8("Save 3.fos: unreadable (truncated: the file ends inside its header)\n"
                                               "Save 2.fos: José, level 12, Goodsprings, 001.45.28\n"
                                               "  missing: Gone.esp, Lost.esm\n"
                                               "  inactive: B.esp\n"
                                               "Save 1.fos: Courier, level 5, Goodsprings, 001.45.28\n"));
        run = bench({"saves", "activate", "Save 2.fos"});
        QCOMPARE(run.exit_code, 0);
        // Only the end is compared, because the plugins that are not installed are named before
        // the listing.
        QVERIFY2(run.output.endsWith("plugins file: " + game.plugins_file()
                                     + "\n* FalloutNV.esm (master)\n  A.esp\n* B.esp\n"),
                 qPrintable(run.output));
        QVERIFY(run.output.contains("Gone.esp, Lost.esm"));
        QCOMPARE(run.output.section("plugins file: ", 1), plugins_listing(game.game_folder).section("plugins file: ", 1));
        // A save outside the saves folder is given by its path. Activating it also undoes the step
        // before: A.esp is on again and B.esp off.
        const QString elsewhere = write_save(QDir::homePath() + "/kept", "Old.fos", with_plugins({"FalloutNV.esm", "A.esp"}));
        run = bench({"saves", "activate", elsewhere});
        QCOMPARE(run.output, "plugins file: " + game.plugins_file() + "\n* FalloutNV.esm (master)\n* A.esp\n  B.esp\n");
        run = bench({"saves", "activate", "Nothing.fos"});
        QCOMPARE(run.exit_code, 1);
        QCOMPARE(run.output, QString("Status: Error - There is no save named Nothing.fos\n"));
    }
};

OZMAREL_TEST_MAIN(TestSaves)

} // namespace tst_saves

#include "tst_saves.moc"
