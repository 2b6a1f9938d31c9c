/*
 * Checks how the folder holding plugins.txt is found for a game folder, either through the Proton
 * prefix beside its Steam library or through a folder picked by hand. Each test builds a folder
 * tree under a new home, asks find_plugins_location, and compares the folder and its source or the
 * error text. Picks go through choose_plugins_folder, which stores them in a file that later
 * lookups read, so the order of choosing, looking up and deleting folders matters within a test.
 */
#include "game/plugins_location.h"
#include "support/folder_tree.h"
#include "support/game_fixture.h"
#include "support/test_main.h"

namespace tst_plugins_location {

using namespace ozmarel;

// The path is relative to a prefix's root, and arg() puts the user name in place of %1, so "anna"
// gives drive_c/users/anna/AppData/Local/FalloutNV.
const QString kPrefixUser = QStringLiteral("drive_c/users/%1/AppData/Local/FalloutNV");

// Creates the folders named, relative to a new home folder, and returns that.
QString tree_with(const QStringList &folders)
{
    // The new home comes first because every folder is made below it. mkpath also creates missing
    // parents and accepts folders that exist, so rows can list overlapping paths.
    const QString root = fresh_home();
    for (const QString &folder : folders)
        QDir().mkpath(root + '/' + folder);
    return root;
}

// Both paths share lib/steamapps, since the lookup has to get from a game folder in common to the
// compatdata folder beside it.
const QString kCompat = QStringLiteral("lib/steamapps/compatdata/22380");
const QString kGame = QStringLiteral("lib/steamapps/common/Fallout New Vegas");

class TestPluginsLocation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void proton_prefix_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("game_folder");
        QTest::addColumn<QString>("found"); // the FalloutNV folder, or the start of the description
        // This is the folder a successful lookup must return, built for steamuser, the user name
        // inside the Proton prefix.
        const QString fnv = kCompat + "/pfx/" + kPrefixUser.arg("steamuser");
        QTest::newRow("prefix with the game's folder") << QStringList{kGame, fnv} << kGame << fnv;
        QTest::newRow("game folder with a trailing slash") << QStringList{kGame, fnv} << kGame + "/" << fnv;
        // The prefix is still found when the folder under common has another name, so the lookup
        // must not depend on that name.
        QTest::newRow("renamed game folder") << QStringList{"lib/steamapps/common/FNV", fnv}
                                             << "lib/steamapps/common/FNV" << fnv;
        // The user's folder exists but AppData/Local/FalloutNV does not, so the error must name
        // the full path that was expected. @ROOT@ stands for the home folder, which is made only
        // when the test runs, after this table is built.
        QTest::newRow("prefix without the game's folder")
            << QStringList{kGame, kCompat + "/pfx/drive_c/users/steamuser"} << kGame
            << "Plugins file not found: the game's Proton prefix has no folder @ROOT@/" + fnv;
        // Only the start of the message is given, because the test compares with startsWith.
        QTest::newRow("no prefix at all") << QStringList{kGame} << kGame
                                          << "Plugins file not found: the game's Proton prefix has no folder";
        QTest::newRow("not in a Steam library") << QStringList{"Games/Fallout New Vegas"} << "Games/Fallout New Vegas"
                                                << "Plugins file not found: the game folder @ROOT@/Games/Fallout New "
                                                   "Vegas is not in a Steam library's steamapps/common folder";
    }

    void proton_prefix()
    {
        QFETCH(QStringList, folders);
        QFETCH(QString, game_folder);
        QFETCH(QString, found);
        const QString root = tree_with(folders);
        const auto location = find_plugins_location(root + '/' + game_folder);
        // A row of the wrong kind fails in either branch: a folder found where an error was
        // expected differs from the joined path, and an error does not start with a relative
        // folder.
        if (location.ok()) {
            QCOMPARE(location->folder, root + '/' + found);
            QCOMPARE(location->plugins_file(), root + '/' + found + "/plugins.txt");
            QVERIFY(location->source == LocationSource::Proton);
        } else {
            QVERIFY2(location.error().startsWith(found.replace("@ROOT@", root)), qPrintable(location.error()));
        }
    }

    void choose_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("picked");
        QTest::addColumn<QString>("chosen"); // the FalloutNV folder, or empty when refused
        const QString proton = "compat/pfx/" + kPrefixUser.arg("steamuser");
        QTest::newRow("a Wine prefix") << QStringList{"wine/" + kPrefixUser.arg("anna")} << "wine"
                                       << "wine/" + kPrefixUser.arg("anna");
        // anna sorts before steamuser and is created first, so taking the first user found would
        // fail this row.
        QTest::newRow("steamuser before other users")
            << QStringList{"wine/" + kPrefixUser.arg("anna"), "wine/" + kPrefixUser.arg("steamuser")} << "wine"
            << "wine/" + kPrefixUser.arg("steamuser");
        // This row and the next two pick the same prefix at different depths, and each must lead
        // to the one FalloutNV folder.
        QTest::newRow("compatdata folder above pfx") << QStringList{proton} << "compat" << proton;
        QTest::newRow("the FalloutNV folder") << QStringList{proton} << proton << proton;
        QTest::newRow("its Local folder") << QStringList{proton} << "compat/pfx/drive_c/users/steamuser/AppData/Local"
                                          << proton;
        // tree_with makes only folders, so plugins.txt is a folder here; an entry of that name is
        // enough for the pick to be used as it is.
        QTest::newRow("a folder holding plugins.txt") << QStringList{"saved/plugins.txt/"} << "saved" << "saved";
        // A drive_c with no FalloutNV folder under any user does not count as a usable prefix.
        QTest::newRow("a folder without either") << QStringList{"elsewhere/drive_c"} << "elsewhere" << "";
        QTest::newRow("a folder that is not there") << QStringList{} << "gone" << "";
    }

    void choose()
    {
        QFETCH(QStringList, folders);
        QFETCH(QString, picked);
        QFETCH(QString, chosen);
        // The game is put outside steamapps/common, so no prefix can be found for it and a
        // location can only come from the pick.
        const QString root = tree_with(folders + QStringList{"Games/Fallout New Vegas/Data"});
        const QString game = root + "/Games/Fallout New Vegas";
        QVERIFY(!find_plugins_location(game).ok());
        const auto choice = choose_plugins_folder(game, root + '/' + picked);
        QCOMPARE(choice.ok(), !chosen.isEmpty());
        // The lookup adds a slash that the choice was made without, so the stored choice must
        // match both spellings of the game folder.
        const auto location = find_plugins_location(game + '/');
        QCOMPARE(location.ok(), !chosen.isEmpty());
        if (chosen.isEmpty()) {
            QVERIFY(choice.error().contains(root + '/' + picked));
            // A refused pick must leave no file behind, or later lookups would read a choice that
            // was turned down.
            QVERIFY(!QFileInfo::exists(chosen_locations_file()));
            return;
        }
        QCOMPARE(location->folder, root + '/' + chosen);
        QVERIFY(location->source == LocationSource::ChosenByHand);
        // Kept in the program's data folder, never in the settings file.
        QCOMPARE(chosen_locations_file(), root + "/.local/share/ozmarel/plugins-location.json");
        QVERIFY(read_file(chosen_locations_file()).contains("Fallout New Vegas"));
        QVERIFY(!QFileInfo::exists(root + "/.config/ozmarel.json"));
    }

    void choice_follows_xdg_data_home()
    {
        const QString root = tree_with({"data", "fnv/FalloutNV", "lib/steamapps/common/Fallout New Vegas"});
        // The variable has to be set before the choice is made, since that call decides where the
        // file is written.
        qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/data"));
        const QString game = root + "/lib/steamapps/common/Fallout New Vegas";
        QVERIFY(choose_plugins_folder(game, root + "/fnv/FalloutNV").ok());
        // The environment belongs to the whole process, so the variable would otherwise outlast
        // this test.
        qunsetenv("XDG_DATA_HOME");
        QVERIFY(QFileInfo::exists(root + "/data/ozmarel/plugins-location.json"));
        // Comparing the whole tree also shows that saving leaves no temporary file beside the
        // stored choice.
        QCOMPARE(folder_tree(root + "/data").keys(), (QStringList{"ozmarel/", "ozmarel/plugins-location.json"}));
    }

    void choice_gone_falls_back_to_the_prefix()
    {
        const FakeGame game = make_fake_game(fresh_home());
        const QString picked = QDir::homePath() + "/mine/FalloutNV";
        QDir().mkpath(picked);
        QVERIFY(choose_plugins_folder(game.game_folder, picked).ok());
        // The fake game has a working prefix too, so this shows that a choice made by hand wins
        // over it.
        QCOMPARE(find_plugins_location(game.game_folder)->folder, picked);
        // The stored choice stays while its folder goes, which must send the lookup back to the
        // prefix.
        QVERIFY(QDir(picked).removeRecursively());
        QCOMPARE(find_plugins_location(game.game_folder)->folder, game.plugins_folder);
        QVERIFY(QDir(game.plugins_folder).removeRecursively());
        // With both folders gone the error has to mention the vanished pick, so the user learns
        // why the earlier choice no longer works.
        QVERIFY(find_plugins_location(game.game_folder).error().contains(picked + ", no longer exists"));
    }
};

OZMAREL_TEST_MAIN(TestPluginsLocation)

} // namespace tst_plugins_location

#include "tst_plugins_location.moc"
