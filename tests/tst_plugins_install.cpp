/*
 * Checks what happens to the game's lists when plugin files arrive in Data or are taken away. An
 * installation test first stores plugin_load_order, then writes the new files, then hands their
 * names and the stored order to activate_new_plugins. That order of calls matters, because the
 * stored names decide which plugins count as new and where the others belong. Removal goes through
 * remove_from_plugins_file, which edits the two lists by name.
 */
#include "game/game_plugins.h"
#include "game/plugin_activation.h"
#include "support/folder_tree.h"
#include "support/game_fixture.h"
#include "support/test_main.h"

namespace tst_plugins_install {

using namespace ozmarel;

// The installed plugins take this time and the minutes after it, so their times alone fix their
// order.
const qint64 kSomeDay = 1600000000;

// A game whose Data holds FalloutNV.esm, Base.esm, Old.esp (active) and
// Other.esp, in that order, with a comment in plugins.txt.
FakeGame installed_game(bool with_prefix = true)
{
    const FakeGame game = make_fake_game(fresh_home(), with_prefix);
    write_plugin(game.data_folder, "FalloutNV.esm", true, {}, kSomeDay);
    write_plugin(game.data_folder, "Base.esm", true, {"FalloutNV.esm"}, kSomeDay + 60);
    write_plugin(game.data_folder, "Old.esp", false, {"Base.esm"}, kSomeDay + 120);
    write_plugin(game.data_folder, "Other.esp", false, {}, kSomeDay + 180);
    // Without the Proton prefix there is no folder for plugins.txt, and tests that ask for this
    // state check that none appears.
    if (with_prefix)
        write_file(game.plugins_file(), "# mine\r\nFalloutNV.esm\r\nOld.esp\r\n");
    return game;
}

class TestPluginsInstall : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void new_plugins_go_last_in_their_group_data()
    {
        QTest::addColumn<QStringList>("written"); // after the installation, with their archive's old times
        QTest::addColumn<QStringList>("activated");
        QTest::addColumn<QString>("order");
        QTest::addColumn<QByteArray>("plugins_txt");
        // New.esm goes behind Base.esm and New.esp behind Other.esp, the ends of their groups. The
        // activated names come in load order, not in the order written, and readme.txt is passed
        // over although it is in the list.
        QTest::newRow("a plugin and a master") << QStringList{"New.esp", "New.esm", "readme.txt"}
                                               << QStringList{"New.esm", "New.esp"}
                                               << "FalloutNV.esm Base.esm New.esm Old.esp Other.esp New.esp"
                                               << QByteArray("# mine\r\nFalloutNV.esm\r\nNew.esm\r\nOld.esp\r\nNew.esp\r\n");
        // Old.esp and Other.esp were there before, so they keep their places and their state:
        // Old.esp stays active and Other.esp inactive. Only New.esp is activated.
        QTest::newRow("one written over") << QStringList{"Old.esp", "Other.esp", "New.esp"} << QStringList{"New.esp"}
                                          << "FalloutNV.esm Base.esm Old.esp Other.esp New.esp"
                                          << QByteArray("# mine\r\nFalloutNV.esm\r\nOld.esp\r\nNew.esp\r\n");
        // Base.esm was inactive and stays so. Its place has to be put back all the same, because
        // the file now has an older time than FalloutNV.esm.
        QTest::newRow("nothing new") << QStringList{"Base.esm"} << QStringList()
                                     << "FalloutNV.esm Base.esm Old.esp Other.esp"
                                     << QByteArray("# mine\r\nFalloutNV.esm\r\nOld.esp\r\n");
    }

    void new_plugins_go_last_in_their_group()
    {
        QFETCH(QStringList, written);
        QFETCH(QString, order);
        const FakeGame game = installed_game();
        // Has to be read before the loop below, which would make the new plugins look as if they
        // had been there already and give the old ones wrong times.
        const QStringList before = plugin_load_order(game.game_folder);
        // An archive's member times may be anything: these would sort first.
        for (const QString &name : written)
            write_plugin(game.data_folder, name, name.endsWith(".esm"), {}, kSomeDay - 600);
        const auto activation = activate_new_plugins(game.game_folder, written, before);
        QVERIFY(activation.ok());
        QTEST(activation->activated, "activated");
        QCOMPARE(activation->refused, QStringList());
        // Opens the game again, so this checks the order on disk. It must come before the last
        // comparison, which changes the spaces in order to line ends in place.
        QCOMPARE(open_game_plugins(game.game_folder)->order.names().join(' '), order);
        QTEST(read_file(game.plugins_file()), "plugins_txt");
        QCOMPARE(read_file(game.load_order_file()), (order.replace(' ', "\r\n") + "\r\n").toUtf8());
    }

    // The game does not start with such a plugin active.
    void a_plugin_missing_its_masters_stays_inactive()
    {
        const FakeGame game = installed_game();
        const QStringList before = plugin_load_order(game.game_folder);
        write_plugin(game.data_folder, "Patch.esp", false, {"FalloutNV.esm", "Missing.esm"});
        // Two missing masters test the other form of the message: "A.esm and B.esm, which are not
        // installed" instead of "which is not".
        write_plugin(game.data_folder, "Two.esp", false, {"A.esm", "B.esm"});
        write_plugin(game.data_folder, "New.esm", true, {"FalloutNV.esm"});
        // Its master New.esm arrives in the same installation. It has to count as installed, or a
        // mod that brings its own master would be refused.
        write_plugin(game.data_folder, "Uses New.esp", false, {"New.esm"});
        const auto activation = activate_new_plugins(
            game.game_folder, {"Patch.esp", "Two.esp", "New.esm", "Uses New.esp"}, before);
        QVERIFY(activation.ok());
        QCOMPARE(activation->activated, (QStringList{"New.esm", "Uses New.esp"}));
        QCOMPARE(activation->refused, (QStringList{"Patch.esp needs Missing.esm, which is not installed",
                                                   "Two.esp needs A.esm and B.esm, which are not installed"}));
        QCOMPARE(read_file(game.plugins_file()),
                 QByteArray("# mine\r\nFalloutNV.esm\r\nNew.esm\r\nOld.esp\r\nUses New.esp\r\n"));
    }

    void unwritable_name_is_refused_not_fatal()
    {
        const FakeGame game = installed_game();
        const QStringList before = plugin_load_order(game.game_folder);
        // Greek letters have no place in Windows-1252, the encoding of plugins.txt, so this name
        // cannot be written there. It is refused alone, and Fine.esp is still activated.
        write_plugin(game.data_folder, "Ελληνικά.esp", false);
        write_plugin(game.data_folder, "Fine.esp", false);
        const auto activation =
            activate_new_plugins(game.game_folder, {"Ελληνικά.esp", "Fine.esp"}, before);
        QVERIFY(activation.ok());
        QCOMPARE(activation->activated, QStringList{"Fine.esp"});
        QCOMPARE(activation->refused.size(), 1);
        QVERIFY(activation->refused[0].startsWith("Ελληνικά.esp cannot be activated"));
        QCOMPARE(read_file(game.plugins_file()), QByteArray("# mine\r\nFalloutNV.esm\r\nOld.esp\r\nFine.esp\r\n"));
    }

    void without_plugins_file_says_why()
    {
        const FakeGame game = installed_game(false);
        const QStringList before = plugin_load_order(game.game_folder);
        write_plugin(game.data_folder, "New.esp", false);
        const auto activation = activate_new_plugins(game.game_folder, {"New.esp"}, before);
        // With no folder for the list the whole call fails, unlike a problem with one plugin,
        // which goes into the refused names of a successful call.
        QVERIFY(!activation.ok());
        QVERIFY(activation.error().startsWith("Plugins file not found: the game's Proton prefix has no folder "
                                              + game.plugins_folder));
        QVERIFY(!QFileInfo::exists(game.plugins_folder));
    }

    void missing_plugins_file_is_created()
    {
        const FakeGame game = installed_game();
        // Only the file goes and its folder stays, so the list can be made anew. Old.esp was
        // active through the removed file alone and is not in the new one; FalloutNV.esm is added
        // without being asked for.
        QVERIFY(QFile::remove(game.plugins_file()));
        const QStringList before = plugin_load_order(game.game_folder);
        write_plugin(game.data_folder, "New.esp", false);
        QVERIFY(activate_new_plugins(game.game_folder, {"New.esp"}, before).ok());
        QCOMPARE(read_file(game.plugins_file()), QByteArray("FalloutNV.esm\r\nNew.esp\r\n"));
    }

    void removal_takes_names_off_data()
    {
        QTest::addColumn<QStringList>("removed");
        QTest::addColumn<QByteArray>("plugins_txt");
        QTest::addColumn<QByteArray>("loadorder_txt");
        QTest::newRow("one, in another case") << QStringList{"old.ESP"} << QByteArray("# mine\r\nFalloutNV.esm\r\n")
                                              << QByteArray("FalloutNV.esm\r\nBase.esm\r\nOther.esp\r\n");
        // Other.esp is inactive, so plugins.txt has nothing to lose and only the load order file
        // changes.
        QTest::newRow("one not listed") << QStringList{"Other.esp"} << QByteArray("# mine\r\nFalloutNV.esm\r\nOld.esp\r\n")
                                        << QByteArray("FalloutNV.esm\r\nBase.esm\r\nOld.esp\r\n");
        QTest::newRow("none") << QStringList{} << QByteArray("# mine\r\nFalloutNV.esm\r\nOld.esp\r\n")
                              << QByteArray("FalloutNV.esm\r\nBase.esm\r\nOld.esp\r\nOther.esp\r\n");
    }

    void removal_takes_names_off()
    {
        QFETCH(QStringList, removed);
        const FakeGame game = installed_game();
        // installed_game writes plugins.txt but no load order file, so the test adds one to see
        // names leave both.
        QVERIFY(write_file(game.load_order_file(), "FalloutNV.esm\r\nBase.esm\r\nOld.esp\r\nOther.esp\r\n"));
        QVERIFY(remove_from_plugins_file(game.game_folder, removed).ok());
        QTEST(read_file(game.plugins_file()), "plugins_txt");
        QTEST(read_file(game.load_order_file()), "loadorder_txt");
    }

    // Activation reports a missing folder as an error, but here there is no list to take a name
    // from, so the call succeeds. The tree of the whole library is compared to show that nothing
    // was created or changed.
    void removal_without_plugins_file_does_nothing()
    {
        const FakeGame game = installed_game(false);
        const FolderTree before = folder_tree(game.library);
        QVERIFY(remove_from_plugins_file(game.game_folder, {"Old.esp"}).ok());
        QCOMPARE(folder_tree(game.library), before);
    }
};

OZMAREL_TEST_MAIN(TestPluginsInstall)

} // namespace tst_plugins_install

#include "tst_plugins_install.moc"
