/*
 * Tests two layers: text edits that set, remove and read back a single INI key, and the switch
 * that turns archive invalidation on and off for a game folder. Cases for the two table-driven
 * tests come from the slot of the same name ending in _data. Switching on touches the INI, an
 * archive in Data, a saved record and the times of some archives, so the tests look at each of
 * these. Where a test also switches off, the result must match the state from before, apart from
 * what others changed in between.
 */
#include "game/archive_invalidation.h"
#include "game/game_ini.h"
#include "game/invalidation_record.h"
#include "game/plugins_location.h"
#include "support/folder_tree.h"
#include "support/game_setup.h"
#include "support/test_main.h"

namespace tst_game_ini {

using namespace ozmarel;

// The list expected behind our own archive when the INI has no SArchiveList at all. An INI that
// has a list keeps its own entries and gets none of these.
const QByteArray kDefaults = "Fallout - Textures.bsa, Fallout - Textures2.bsa, Fallout - Meshes.bsa, "
                             "Fallout - Voices1.bsa, Fallout - Sound.bsa, Fallout - Misc.bsa";
// Spelled out as a literal, so a changed archive name in the program makes these tests fail.
// Records and INIs already on users' disks would still hold the old name.
const QByteArray kOurs = "Ozmarel - Invalidation.bsa";

// Expects bare LF in the text: a line that already ends in CRLF would come out as CR CR LF. The
// parameter is a copy, because replace() changes the array in place.
QByteArray crlf(QByteArray text) { return text.replace("\n", "\r\n"); }

// Fallout.ini edited line by line, and archive invalidation turned on and off in it.
class TestGameIni : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row is a whole file before and after one edit. The section is not a column: edits()
    // always works on [A], so a row that mentions [B] shows that other sections are left alone.
    void edits_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("value"); // "<remove>" removes the key
        QTest::addColumn<QByteArray>("expected");
        const QByteArray remove = "<remove>";
        // The new line must keep the file's CRLF, and the line after it must stay as it was.
        QTest::newRow("change, CRLF") << crlf("[A]\nk=0\nj=2\n") << QByteArray("k") << QByteArray("1")
                                      << crlf("[A]\nk=1\nj=2\n");
        // Section and key are matched without regard to case, but the file's own spelling and the
        // spaces around = survive; only the value is replaced.
        QTest::newRow("change keeps case and spaces") << QByteArray("[a]\nKey Two = old\n") << QByteArray("key two")
                                                      << QByteArray("new") << QByteArray("[a]\nKey Two = new\n");
        // The new key belongs directly under j=2, so the blank line still separates the sections.
        // The k in [B] must not be taken for the missing one.
        QTest::newRow("add after the last line, before blanks")
            << QByteArray("[A]\nj=2\n\n[B]\nk=0\n") << QByteArray("k") << QByteArray("1")
            << QByteArray("[A]\nj=2\nk=1\n\n[B]\nk=0\n");
        // The line end is copied from the file, here CRLF, and the file still ends without one
        // afterwards.
        QTest::newRow("add to a file without a last line end")
            << QByteArray("[A]\r\nj=2") << QByteArray("k") << QByteArray("1") << QByteArray("[A]\r\nj=2\r\nk=1");
        // The byte-order mark has to stay the first three bytes, with the new section at the end.
        // As x=1 has no line end, one is put before [A] and none after k=1.
        QTest::newRow("add the section") << QByteArray("\xef\xbb\xbf[B]\nx=1") << QByteArray("k") << QByteArray("1")
                                         << QByteArray("\xef\xbb\xbf[B]\nx=1\n[A]\nk=1");
        // With no line end to copy, CRLF is used, and here the last line gets one too.
        QTest::newRow("section to an empty file") << QByteArray() << QByteArray("k") << QByteArray("1")
                                                  << QByteArray("[A]\r\nk=1\r\n");
        // Reading has to agree with writing: edits() reads the key back and must get 1 from the
        // first line, not 5 from the second.
        QTest::newRow("first of two counts") << QByteArray("[A]\nk=0\nk=5\n") << QByteArray("k") << QByteArray("1")
                                             << QByteArray("[A]\nk=1\nk=5\n");
        QTest::newRow("comment is not a key") << QByteArray("[A]\n;k=0\n") << QByteArray("k") << QByteArray("1")
                                              << QByteArray("[A]\n;k=0\nk=1\n");
        // The key is given as K and the file has k, so removal ignores case as well. The line goes
        // together with its line end, leaving no blank line.
        QTest::newRow("remove") << crlf("[A]\nk=0\nj=2\n") << QByteArray("K") << remove << crlf("[A]\nj=2\n");
        // The last line has no line end of its own, so the one before it is removed instead. This
        // is the exact reverse of adding to a file without a last line end.
        QTest::newRow("remove the last line") << QByteArray("[A]\r\nj=2\r\nk=0") << QByteArray("k") << remove
                                              << QByteArray("[A]\r\nj=2");
        QTest::newRow("remove in another section only") << QByteArray("[B]\nk=0\n") << QByteArray("k") << remove
                                                        << QByteArray("[B]\nk=0\n");
    }

    void edits()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, value);
        const QByteArray edited = value == "<remove>" ? ini_without_key(text, "A", key) : ini_with_value(text, "A", key, value);
        QTEST(edited, "expected");
        // Reading back makes sense only for a key that was set. It uses the key as the row spells
        // it, so the "key two" row also tests that ini_value() ignores case.
        if (value != "<remove>")
            QCOMPARE(ini_value(edited, "A", key), std::optional<QByteArray>(value));
    }

    // "before" is the INI as found, and also what must be there again after switching off.
    // "after_on" is the INI while on. "note" is the text a successful switch returns;
    // on_then_off() takes an empty one to mean that our archive is in use.
    void on_then_off_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after_on");
        QTest::addColumn<QString>("note");
        const QByteArray typical = typical_game_ini();
        // Built from a copy, since replace() edits in place. Each replacement silently does
        // nothing if typical_game_ini() lacks that exact text, so a change to the sample file must
        // be matched here.
        const QByteArray typical_on = QByteArray(typical)
                                          .replace("SInvalidationFile=ArchiveInvalidation.txt", "SInvalidationFile=")
                                          .replace("bInvalidateOlderFiles=0", "bInvalidateOlderFiles=1")
                                          .replace("SArchiveList=", "SArchiveList=" + kOurs + ", ");
        QTest::newRow("game's own, CRLF") << typical << typical_on << "";
        QTest::newRow("LF") << typical_game_ini("\n") << QByteArray(typical_on).replace("\r\n", "\n") << "";
        QTest::newRow("byte-order mark") << "\xef\xbb\xbf" + typical << "\xef\xbb\xbf" + typical_on << "";
        // A missing section is added at the end with all four keys. As there was no archive list,
        // the default one is written behind ours; without it the game's own archives would not be
        // listed.
        QTest::newRow("no [Archive] section")
            << crlf("[General]\nSStartingCons=7\n")
            << crlf("[General]\nSStartingCons=7\n[Archive]\nbInvalidateOlderFiles=1\nSInvalidationFile=\n"
                    "bUseArchives=1\nSArchiveList=" + kOurs + ", " + kDefaults + "\n")
            << "";
        // bUseArchives is already right and keeps its place. The three missing keys follow it,
        // ahead of the blank line before [Fonts].
        QTest::newRow("missing keys") << crlf("[Archive]\nbUseArchives=1\n\n[Fonts]\nsFontFile_1=x.fnt\n")
                                      << crlf("[Archive]\nbUseArchives=1\nbInvalidateOlderFiles=1\nSInvalidationFile=\n"
                                              "SArchiveList=" + kOurs + ", " + kDefaults + "\n\n[Fonts]\nsFontFile_1=x.fnt\n")
                                      << "";
        // An existing list is kept and only gets our entry in front; it is not filled up with the
        // defaults. Switching off must bring back AI.txt and bUseArchives=0, while
        // bInvalidateOlderFiles was 1 from the start and has to stay 1.
        QTest::newRow("other values") << crlf("[Archive]\nbInvalidateOlderFiles=1\nbUseArchives=0\nSInvalidationFile=AI.txt\n"
                                              "SArchiveList=Fallout - Meshes.bsa\n")
                                      << crlf("[Archive]\nbInvalidateOlderFiles=1\nbUseArchives=1\nSInvalidationFile=\n"
                                              "SArchiveList=" + kOurs + ", Fallout - Meshes.bsa\n")
                                      << "";
        // The other archive already does the job from first place, so the list is not touched and
        // a note says so. The remaining keys are still set, which is why switching off has work to
        // do in this case too.
        QTest::newRow("another manager's archive first")
            << crlf("[Archive]\nbInvalidateOlderFiles=0\nSArchiveList=ArchiveInvalidationInvalidated!.bsa, Fallout - Meshes.bsa\n")
            << crlf("[Archive]\nbInvalidateOlderFiles=1\nSArchiveList=ArchiveInvalidationInvalidated!.bsa, "
                    "Fallout - Meshes.bsa\nSInvalidationFile=\nbUseArchives=1\n")
            << "ArchiveInvalidationInvalidated!.bsa, another mod manager's invalidation archive, is already first "
               "in the archive list; the list was left as it is";
        // The entry is recognised in lower case and moved to the front in our spelling, so the
        // list names it once. Switching off must return it to second place in its old spelling.
        QTest::newRow("ours later in the list, never twice")
            << crlf("[Archive]\nSArchiveList=Fallout - Meshes.bsa, ozmarel - invalidation.bsa\n")
            << crlf("[Archive]\nSArchiveList=" + kOurs + ", Fallout - Meshes.bsa\nbInvalidateOlderFiles=1\n"
                    "SInvalidationFile=\nbUseArchives=1\n")
            << "";
        // Keys found in another case are changed where they stand. Adding them again in the usual
        // spelling would leave two lines for one setting.
        QTest::newRow("upper and lower case") << crlf("[ARCHIVE]\nbinvalidateolderfiles=0\nBUSEARCHIVES=1\nsinvalidationfile=\n"
                                                      "sarchivelist=Fallout - Misc.bsa\n")
                                              << crlf("[ARCHIVE]\nbinvalidateolderfiles=1\nBUSEARCHIVES=1\nsinvalidationfile=\n"
                                                      "sarchivelist=" + kOurs + ", Fallout - Misc.bsa\n")
                                              << "";
        // Lines already there keep their spaces around =, while added ones are written without.
        // The file has no last line end before or after.
        QTest::newRow("spaces around =") << QByteArray("[Archive]\nbInvalidateOlderFiles = 0\nSArchiveList = Fallout - Misc.bsa")
                                         << QByteArray("[Archive]\nbInvalidateOlderFiles = 1\nSArchiveList = " + kOurs
                                                       + ", Fallout - Misc.bsa\nSInvalidationFile=\nbUseArchives=1")
                                         << "";
    }

    // Runs every row through the full cycle: on, check INI, archive, record and state, then off,
    // and the INI must be the same byte for byte.
    void on_then_off()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, note);
        const FakeGame game = make_fake_game(fresh_home());
        const QString ini = write_game_ini(game, before);
        const auto on = turn_invalidation_on(game.game_folder);
        QVERIFY2(on, qPrintable(on.error()));
        QCOMPARE(on.value(), note);
        QTEST(read_file(ini), "after_on");
        const bool ours = note.isEmpty();
        QCOMPARE(QFileInfo::exists(game.data_folder + "/" + kOurs), ours);
        // The record is there even when the list was left alone, because the other keys were
        // changed and their old values are needed to switch off.
        QVERIFY(load_invalidation_record(ini).has_value());
        const auto state = read_invalidation(game.game_folder);
        QVERIFY(state);
        QCOMPARE(state->state, ours ? Invalidation::On : Invalidation::Off); // the other's archive is not in Data

        const Status off = turn_invalidation_off(game.game_folder);
        QVERIFY2(off, qPrintable(off.error()));
        QCOMPARE(read_file(ini), before);
        QVERIFY(!QFileInfo::exists(game.data_folder + "/" + kOurs));
        QVERIFY(!load_invalidation_record(ini).has_value());
        QCOMPARE(read_invalidation(game.game_folder)->state, Invalidation::Off);
    }

    // A second switch must not save the already changed values as the originals. If it did,
    // switching off would leave bInvalidateOlderFiles=1 instead of the 0 it began with. Nor may it
    // add our archive to the list again.
    void on_twice_keeps_the_first_values()
    {
        const FakeGame game = make_fake_game(fresh_home());
        const QByteArray before = typical_game_ini();
        const QString ini = write_game_ini(game, before);
        QVERIFY(turn_invalidation_on(game.game_folder));
        const QByteArray once = read_file(ini);
        QVERIFY(turn_invalidation_on(game.game_folder));
        QCOMPARE(read_file(ini), once);
        QVERIFY(turn_invalidation_off(game.game_folder));
        QCOMPARE(read_file(ini), before);
    }

    // Switching off restores single keys, not a saved copy of the file, so settings changed in the
    // meantime survive.
    void launcher_rewrite_shows_off_and_off_keeps_its_changes()
    {
        const FakeGame game = make_fake_game(fresh_home());
        const QString ini = write_game_ini(game, typical_game_ini());
        QVERIFY(turn_invalidation_on(game.game_folder));
        // The launcher writes the file again: our list entry is gone and it changed a setting of its own.
        QByteArray rewritten = read_file(ini);
        rewritten.replace(kOurs + ", ", "").replace("iSize W=1920", "iSize W=1280");
        QVERIFY(write_file(ini, rewritten));
        // bInvalidateOlderFiles is still 1 here, but without our archive in the list the state
        // counts as off. The record remains, and switching off relies on it.
        QCOMPARE(read_invalidation(game.game_folder)->state, Invalidation::Off);

        QVERIFY(turn_invalidation_off(game.game_folder));
        QCOMPARE(read_file(ini), QByteArray(typical_game_ini()).replace("iSize W=1920", "iSize W=1280"));
    }

    void archive_times_go_back_exactly()
    {
        const FakeGame game = make_fake_game(fresh_home());
        write_game_ini(game, typical_game_ini());
        // Seconds since 1970, in 2011 and 2004: one on each side of the 2006 time that switching
        // on gives to archives.
        const qint64 later = 1300000000, earlier = 1100000000;
        const QStringList game_archives{"Fallout - Textures.bsa", "DeadMoney - Main.bsa", "update.bsa"};
        for (const QString &name : game_archives + QStringList{"Fallout - Misc.bsa", "Some Mod.bsa"})
            QVERIFY(write_file(game.data_folder + "/" + name, "BSA"));
        // Times are set after all files are written, since writing a file sets its time to now.
        for (const QString &name : game_archives + QStringList{"Some Mod.bsa"})
            QVERIFY(set_modified(game.data_folder + "/" + name, later));
        QVERIFY(set_modified(game.data_folder + "/Fallout - Misc.bsa", earlier));

        QVERIFY(turn_invalidation_on(game.game_folder));
        for (const QString &name : game_archives)
            QCOMPARE(modified_seconds(game.data_folder + "/" + name), qint64(1138752000)); // 2006-02-01
        // An archive that is already older is not moved forward to 2006, and one that is not the
        // game's own keeps its time whatever it is.
        QCOMPARE(modified_seconds(game.data_folder + "/Fallout - Misc.bsa"), earlier);
        QCOMPARE(modified_seconds(game.data_folder + "/Some Mod.bsa"), later);

        QVERIFY(turn_invalidation_off(game.game_folder));
        for (const QString &name : game_archives + QStringList{"Some Mod.bsa"})
            QCOMPARE(modified_seconds(game.data_folder + "/" + name), later);
        QCOMPARE(modified_seconds(game.data_folder + "/Fallout - Misc.bsa"), earlier);
    }

    // The record lives under the user's home, not in the game folder or the prefix.
    void record_is_kept_in_the_data_folder()
    {
        const QString home = fresh_home();
        const FakeGame game = make_fake_game(home);
        write_game_ini(game, typical_game_ini());
        QVERIFY(turn_invalidation_on(game.game_folder));
        QCOMPARE(invalidation_records_file(), home + "/.local/share/ozmarel/archive-invalidation.json");
        QVERIFY(read_file(invalidation_records_file()).contains("bInvalidateOlderFiles"));
    }

    // The whole library tree is compared, so a leftover file or folder anywhere in it fails the
    // test. The error must name the path that was looked for and say what to do.
    void without_fallout_ini_nothing_changes()
    {
        const FakeGame game = make_fake_game(fresh_home());
        const FolderTree before = folder_tree(game.library);
        const auto on = turn_invalidation_on(game.game_folder);
        QVERIFY(!on);
        QVERIFY2(on.error().endsWith("start the game once, then turn archive invalidation on"), qPrintable(on.error()));
        QVERIFY(on.error().contains(game_ini_folder(game) + "/Fallout.ini"));
        QCOMPARE(folder_tree(game.library), before);
        QVERIFY(!QFileInfo::exists(invalidation_records_file()));
        // Without an INI the state is an error, not Off, so callers have to check the result
        // before they use it.
        QVERIFY(!read_invalidation(game.game_folder));
    }

    // This prefix has "My Documents" and lies apart from the game folder, so both the older folder
    // name and the link between the two have to work.
    void older_prefix_and_folder_chosen_by_hand()
    {
        const QString home = fresh_home();
        const QString prefix = home + "/wine";
        const QString ini = prefix + "/drive_c/users/player/My Documents/My Games/FalloutNV/Fallout.ini";
        QVERIFY(write_file(ini, typical_game_ini()));
        QVERIFY(QDir().mkpath(prefix + "/drive_c/users/player/AppData/Local/FalloutNV"));
        const QString game_folder = home + "/games/FNV";
        QVERIFY(QDir().mkpath(game_folder + "/Data"));
        // Nothing in the path games/FNV leads to the wine prefix. This call ties them together and
        // has to come before the switch, which is given only the game folder.
        QVERIFY(choose_plugins_folder(game_folder, prefix));
        QVERIFY(turn_invalidation_on(game_folder));
        QCOMPARE(read_invalidation(game_folder)->state, Invalidation::On);
        QVERIFY(read_file(ini).contains("SArchiveList=" + kOurs));
    }

    // A folder with the archive's name makes writing the archive fail. Whatever was done up to
    // then has to be taken back: the INI is as before and no record is left that would make the
    // game look switched on.
    void failure_on_the_way_undoes_it()
    {
        const FakeGame game = make_fake_game(fresh_home());
        const QByteArray before = typical_game_ini();
        const QString ini = write_game_ini(game, before);
        QVERIFY(QDir().mkpath(game.data_folder + "/" + kOurs)); // a folder where our archive goes
        const auto on = turn_invalidation_on(game.game_folder);
        QVERIFY(!on);
        QVERIFY2(on.error().contains(kOurs), qPrintable(on.error()));
        QCOMPARE(read_file(ini), before);
        QVERIFY(!load_invalidation_record(ini).has_value());
    }
};

OZMAREL_TEST_MAIN(TestGameIni)

} // namespace tst_game_ini

#include "tst_game_ini.moc"
