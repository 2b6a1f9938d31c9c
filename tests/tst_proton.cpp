/*
 * Writes small Steam installations to disk and checks which Proton build find_proton picks for the
 * game, how tool_launch turns that choice into a command, and how the list of tools is kept.
 * Steam's files must be complete before find_proton is called, since it reads them from disk.
 * Several tests ask the bench program the same question and compare its printed line, which takes
 * the game folder from the user's settings file.
 */
#include "install/profile.h"
#include "settings/settings_file.h"
#include "support/bench_run.h"
#include "support/folder_tree.h"
#include "support/game_fixture.h"
#include "support/test_main.h"
#include "tools/proton.h"
#include "tools/tool_launch.h"
#include "tools/tool_list.h"

#include <QDir>
#include <QFile>

namespace tst_proton {

using namespace ozmarel;

// Steam's files as a Steam installation under home holds them, written by the test.
struct Steam {
    // Has to stay declared before root: members are initialised in the order of declaration, and
    // root is built from home.
    QString home = fresh_home();
    QString root = home + QStringLiteral("/.local/share/Steam");

    // The path given here replaces root's default initialiser, which lets a test put Steam
    // elsewhere, such as in the Flatpak folder.
    explicit Steam(const QString &root_below_home = QStringLiteral("/.local/share/Steam"))
        : root(home + root_below_home)
    {
        QDir().mkpath(root + QStringLiteral("/steamapps"));
    }

    // Only collects the entry; nothing reaches the disk until write_config is called. App "22380"
    // stands for the game's own choice and "0" for the default of other games.
    void map(const QString &app, const QString &name) { mappings << QStringLiteral("\"%1\" { \"name\" \"%2\" \"config\" \"\" \"priority\" \"250\" }").arg(app, name); }
    // Call this after the last map, as it writes the entries gathered so far.
    void write_config()
    {
        write_file(root + QStringLiteral("/config/config.vdf"),
                   QStringLiteral("\"InstallConfigStore\"\n{\n\"Software\" { \"Valve\" { \"Steam\" {\n"
                                  "\"CompatToolMapping\"\n{\n%1\n}\n} } }\n}\n")
                       .arg(mappings.join(QLatin1Char('\n')))
                       .toUtf8());
    }
    // One of Valve's builds in library, with its version file's tag.
    QString valve(const QString &library, const QString &folder, const QString &tag, bool script = true)
    {
        const QString path = library + QStringLiteral("/steamapps/common/") + folder;
        // The version file has a number, a space and the tag, for example "1700000000
        // proton-8.0-5".
        write_file(path + QStringLiteral("/version"), "1700000000 " + tag.toUtf8() + "\n");
        write_file(path + QStringLiteral("/toolmanifest.vdf"), "\"manifest\" { \"version\" \"2\" \"commandline\" \"/proton %verb%\" }\n");
        // Leaving the script out gives a folder that looks like a Proton build but cannot be run.
        if (script)
            write_file(path + QStringLiteral("/proton"), "#!/bin/sh\n");
        return path;
    }
    // A custom build in the root's compatibilitytools.d.
    QString custom(const QString &name, const QByteArray &manifest = "\"manifest\" { \"version\" \"2\" }\n")
    {
        // The name serves both as the folder and as the tool's name inside compatibilitytool.vdf,
        // which is the name a mapping in config.vdf refers to.
        const QString path = root + QStringLiteral("/compatibilitytools.d/") + name;
        write_file(path + QStringLiteral("/compatibilitytool.vdf"),
                   QStringLiteral("\"compatibilitytools\" { \"compat_tools\" { \"%1\" { \"install_path\" \".\" "
                                  "\"display_name\" \"%1\" \"from_oslist\" \"windows\" \"to_oslist\" \"linux\" } } }\n")
                       .arg(name)
                       .toUtf8());
        write_file(path + QStringLiteral("/toolmanifest.vdf"), manifest);
        write_file(path + QStringLiteral("/proton"), "#!/bin/sh\n");
        return path;
    }

    QStringList mappings;
};

// The settings file of the user under the test's HOME names game_folder.
void set_game_folder(const QString &game_folder)
{
    Profile profile(config_file_path());
    profile.game_folder = game_folder;
    // QVERIFY in a helper would only return from the helper and let the test go on, so a failed
    // write ends the run instead.
    if (!profile.save().ok())
        qFatal("cannot write the settings file");
}

QString bench_proton(const QString &game_folder)
{
    // The bench is given no folder on its command line, so the settings must name it first.
    set_game_folder(game_folder);
    return bench({QStringLiteral("proton")}).output;
}

// Each test starts from a fresh home, so neither the builds nor the settings of one can affect
// another.
class ProtonTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The developer's own Steam settings must not reach the tests.
        qunsetenv("STEAM_DIR");
        qunsetenv("STEAM_EXTRA_COMPAT_TOOLS_PATHS");
    }

    // Steam's order: the game's own entry, then the default one, then the
    // newest build installed; Valve's builds in any library, custom ones in
    // compatibilitytools.d.
    void chooses_as_steam_does_data()
    {
        // An empty entry means that no mapping is written for it. The expected column holds the
        // tool's name as Steam's config writes it, not the name of its folder.
        QTest::addColumn<QString>("game_entry");
        QTest::addColumn<QString>("default_entry");
        QTest::addColumn<QString>("expected");
        QTest::newRow("the game's own entry") << "GE-Proton9-20" << "proton_experimental" << "GE-Proton9-20";
        QTest::newRow("the default entry") << "" << "proton_experimental" << "proton_experimental";
        // The mapping says proton_8 while the folder is called Proton 8.0, so the build has to be
        // matched by its version.
        QTest::newRow("a Valve build by its version") << "proton_8" << "" << "proton_8";
        QTest::newRow("the newest") << "" << "" << "proton_9";
    }
    void chooses_as_steam_does()
    {
        QFETCH(QString, game_entry);
        QFETCH(QString, default_entry);
        QFETCH(QString, expected);
        Steam steam;
        const FakeGame game = make_fake_game(steam.home);
        const QString other_library = steam.home + QStringLiteral("/Games");
        // Names two libraries, so that builds outside the game's own library are found as well.
        write_file(steam.root + QStringLiteral("/steamapps/libraryfolders.vdf"),
                   QStringLiteral("\"libraryfolders\" { \"0\" { \"path\" \"%1\" } \"1\" { \"path\" \"%2\" } }\n")
                       .arg(game.library, other_library)
                       .toUtf8());
        QDir().mkpath(other_library + QStringLiteral("/steamapps"));
        steam.valve(game.library, QStringLiteral("Proton 8.0"), QStringLiteral("proton-8.0-5"));
        steam.valve(other_library, QStringLiteral("Proton 9.0 (Beta)"), QStringLiteral("proton-9.0-3"));
        steam.valve(other_library, QStringLiteral("Proton - Experimental"), QStringLiteral("experimental-9.0-20241121"));
        steam.custom(QStringLiteral("GE-Proton9-20"));
        if (!game_entry.isEmpty())
            steam.map(QStringLiteral("22380"), game_entry);
        if (!default_entry.isEmpty())
            steam.map(QStringLiteral("0"), default_entry);
        steam.write_config();
        // The newest of the numbered builds: experimental counts as newer still,
        // so it is taken out of the race where the newest is asked for.
        if (expected == QLatin1String("proton_9"))
            QDir(other_library + QStringLiteral("/steamapps/common/Proton - Experimental")).removeRecursively();
        // The custom GE-Proton9-20 goes too, which leaves Proton 8.0 against Proton 9.0 (Beta),
        // and proton_9 must win.
        if (expected == QLatin1String("proton_9"))
            QDir(steam.root + QStringLiteral("/compatibilitytools.d")).removeRecursively();

        const auto setup = find_proton(steam.home, game.game_folder);
        QVERIFY2(setup.ok(), qPrintable(setup.error()));
        QCOMPARE(setup->build.name, expected);
        QCOMPARE(setup->steam_root, steam.root);
        // The prefix belongs to the library that holds the game, even when the chosen build is in
        // the other one.
        QCOMPARE(setup->prefix, game.library + QStringLiteral("/steamapps/compatdata/22380/pfx"));
        QCOMPARE(bench_proton(game.game_folder),
                 QStringLiteral("proton: %1 %2\nprefix: %3\n").arg(expected, setup->build.folder, setup->prefix));
    }

    // Without a build to run, the line says why, and the bench says "none".
    void says_why_there_is_none_data()
    {
        // A %1 in a reason stands for the build's folder, which is known only once the test has
        // created it.
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no Steam") << "no steam" << "no Steam installation was found";
        QTest::newRow("no Proton installed")
            << "empty" << "no Proton is installed in any Steam library or compatibilitytools.d folder";
        QTest::newRow("the game's choice missing") << "missing" << "GE-Proton8-1, which Steam uses for the game, is not installed";
        QTest::newRow("a folder without its script") << "no script" << "the Proton folder %1 has no proton script";
    }
    void says_why_there_is_none()
    {
        QFETCH(QString, layout);
        QFETCH(QString, reason);
        Steam steam;
        const FakeGame game = make_fake_game(steam.home);
        // Removes Steam's root but not the game, which is in the SteamLibrary folder next to it.
        // The "empty" layout needs no step, as a new Steam has no builds.
        if (layout == QLatin1String("no steam"))
            QDir(steam.home + QStringLiteral("/.local")).removeRecursively();
        if (layout == QLatin1String("missing")) {
            steam.map(QStringLiteral("22380"), QStringLiteral("GE-Proton8-1"));
            steam.write_config();
            // Another build is installed on purpose: it must not silently take the place of the
            // one chosen for the game.
            steam.custom(QStringLiteral("GE-Proton9-20"));
        }
        QString folder;
        // This is the only build, so it is the one picked, and the missing script must be reported
        // with its folder instead of as no Proton at all.
        if (layout == QLatin1String("no script"))
            folder = steam.valve(steam.root, QStringLiteral("Proton 9.0"), QStringLiteral("proton-9.0-3"), false);
        const auto setup = find_proton(steam.home, game.game_folder);
        QVERIFY(!setup.ok());
        reason.replace(QLatin1String("%1"), folder);
        QCOMPARE(setup.error(), reason);
        QCOMPARE(bench_proton(game.game_folder), QStringLiteral("proton: none (%1)\n").arg(reason));
    }

    // Flatpak Steam keeps its root in the sandbox's folder, and a library
    // listed there as ~/.local/share/Steam is that root.
    void finds_flatpak_steam()
    {
        Steam steam(QStringLiteral("/.var/app/com.valvesoftware.Steam/.local/share/Steam"));
        // The path is the one seen from inside the sandbox. Nothing exists there under the test's
        // home, so it has to be recognised as another name for the root.
        write_file(steam.root + QStringLiteral("/steamapps/libraryfolders.vdf"),
                   QStringLiteral("\"libraryfolders\" { \"0\" { \"path\" \"%1/.local/share/Steam\" } }\n")
                       .arg(steam.home)
                       .toUtf8());
        // The game is laid out by hand inside the root, because the library under test is the root
        // itself.
        const QString game_folder = steam.root + QStringLiteral("/steamapps/common/Fallout New Vegas");
        QDir().mkpath(game_folder + QStringLiteral("/Data"));
        QDir().mkpath(steam.root + QStringLiteral("/steamapps/compatdata/22380/pfx"));
        const QString build = steam.custom(QStringLiteral("GE-Proton9-20"));
        steam.map(QStringLiteral("22380"), QStringLiteral("GE-Proton9-20"));
        steam.write_config();
        const auto setup = find_proton(steam.home, game_folder);
        QVERIFY2(setup.ok(), qPrintable(setup.error()));
        QCOMPARE(setup->build.folder, build);
        QCOMPARE(setup->steam_root, steam.root);
        QCOMPARE(setup->compat_data, steam.root + QStringLiteral("/steamapps/compatdata/22380"));
        QVERIFY(setup->prefix_exists);
    }

    // A game never started has no prefix yet: it is named all the same, for
    // the first run to make.
    void names_a_prefix_not_made_yet()
    {
        Steam steam;
        const FakeGame game = make_fake_game(steam.home, false);
        // No config.vdf is written, so this single build is chosen as the newest installed.
        steam.custom(QStringLiteral("GE-Proton9-20"));
        const auto setup = find_proton(steam.home, game.game_folder);
        QVERIFY2(setup.ok(), qPrintable(setup.error()));
        QVERIFY(!setup->prefix_exists);
        QCOMPARE(setup->prefix, game.library + QStringLiteral("/steamapps/compatdata/22380/pfx"));
    }

    // How a tool is started: Proton's run verb, the program and the Data
    // folder as the prefix sees them, inside the runtime the build asks for.
    void launches_as_steam_would_data()
    {
        // The arguments use %proton, %exe and %home as placeholders, since the real paths lie in a
        // home folder made for each run.
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("runtime");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("working");
        // Wine shows the root of the file system as drive Z:, so a home of /tmp/x gives
        // Z:\tmp\x\SteamLibrary and so on. The -D: in front is the program's own switch for its
        // Data folder.
        const QString data = QStringLiteral("-D:Z:%home\\SteamLibrary\\steamapps\\common\\Fallout New Vegas\\Data");
        QTest::newRow("xEdit") << "FNVEdit.exe" << false
                               << QStringList{"%proton", "run", "%exe", "-fnv", data, "-quickautoclean"} << "%game";
        // The runtime's entry point becomes the program here. Its own options come before the
        // "--", and Proton's script with its arguments after it.
        QTest::newRow("in the runtime") << "GECK.exe" << true
                                        << QStringList{"--verb=waitforexitandrun", "--", "%proton", "run", "%exe", "-quickautoclean"}
                                        << "%game";
        QTest::newRow("the patcher") << "FNVpatch.exe" << false << QStringList{"%proton", "run", "%exe", "-quickautoclean"} << "%game";
    }
    void launches_as_steam_would()
    {
        QFETCH(QString, file);
        QFETCH(bool, runtime);
        QFETCH(QStringList, arguments);
        QFETCH(QString, working);
        Steam steam;
        const FakeGame game = make_fake_game(steam.home);
        // The build asks for app 1628350 in each row, also where that runtime is not installed, so
        // both outcomes are covered.
        const QString build = steam.custom(QStringLiteral("GE-Proton9-20"),
                                           "\"manifest\" { \"version\" \"2\" \"require_tool_appid\" \"1628350\" }\n");
        // The runtime's folder is found through its app manifest, whose installdir names the
        // folder under steamapps/common.
        if (runtime) {
            write_file(steam.root + QStringLiteral("/steamapps/appmanifest_1628350.acf"),
                       "\"AppState\" { \"appid\" \"1628350\" \"installdir\" \"SteamLinuxRuntime_sniper\" }\n");
            write_file(steam.root + QStringLiteral("/steamapps/common/SteamLinuxRuntime_sniper/_v2-entry-point"), "#!/bin/sh\n");
        }
        write_file(game.game_folder + QLatin1Char('/') + file, "MZ");
        const auto setup = find_proton(steam.home, game.game_folder);
        QVERIFY2(setup.ok(), qPrintable(setup.error()));
        // A missing runtime is reported by its app id but does not make the setup fail, and the
        // launch then starts Proton's script directly.
        QCOMPARE(setup->missing_runtime, runtime ? QString() : QStringLiteral("1628350"));
        const std::vector<Tool> tools = tools_in_game_folder(game.game_folder);
        QCOMPARE(int(tools.size()), 1);
        const ToolLaunch launch = tool_launch(setup.value(), tools[0], game.game_folder, {QStringLiteral("-quickautoclean")});
        // Fills in the placeholders. For %home only the slashes are turned, as the text in front
        // already has the Z:.
        for (QString &argument : arguments)
            argument = argument.replace(QLatin1String("%proton"), build + QStringLiteral("/proton"))
                           .replace(QLatin1String("%exe"), prefix_path(tools[0].path))
                           .replace(QLatin1String("%home"), QString(steam.home).replace(QLatin1Char('/'), QLatin1Char('\\')));
        // Without the runtime Proton's script is itself the program, so takeFirst removes it from
        // the expected list. The comparison of the arguments must therefore come after this line.
        QCOMPARE(launch.program, runtime ? steam.root + QStringLiteral("/steamapps/common/SteamLinuxRuntime_sniper/_v2-entry-point")
                                         : arguments.takeFirst());
        QCOMPARE(launch.arguments, arguments);
        QCOMPARE(launch.working_folder, game.game_folder);
        // The patcher gets a line end on its input, which answers a prompt that waits for Enter.
        // The other tools get no input.
        QCOMPARE(launch.input, file == QLatin1String("FNVpatch.exe") ? QByteArray("\r\n") : QByteArray());
        // This is the folder that contains pfx, not the prefix itself.
        QCOMPARE(launch.environment.value(QStringLiteral("STEAM_COMPAT_DATA_PATH")),
                 game.library + QStringLiteral("/steamapps/compatdata/22380"));
        QCOMPARE(launch.environment.value(QStringLiteral("STEAM_COMPAT_CLIENT_INSTALL_PATH")), steam.root);
        QCOMPARE(launch.environment.value(QStringLiteral("SteamAppId")), QStringLiteral("22380"));
        QVERIFY(!launch.environment.contains(QStringLiteral("SteamGameId")));
    }

    // The Tools list: found tools, tools added by hand, renamed and removed,
    // kept in a file of ours that names its format.
    void keeps_the_tools_list()
    {
        const QString home = fresh_home();
        const FakeGame game = make_fake_game(home);
        // The lower-case file name checks that a tool is found whatever its case; its name in the
        // list is then the file name without .exe.
        write_file(game.game_folder + QStringLiteral("/fnvedit.exe"), "MZ");
        write_file(game.game_folder + QStringLiteral("/GECK.exe"), "MZ");
        // Spaces, quotes and a letter outside ASCII in the path, and more in the arguments below,
        // check that both come back from the tools file unchanged.
        const QString own = home + QStringLiteral("/Tools \"quoted\" ü/run me.exe");
        write_file(own, "MZ");
        Tool added;
        added.name = QStringLiteral("Mine");
        added.path = own;
        added.arguments = QStringList{QStringLiteral("a b"), QStringLiteral("\"c\"")};
        QVERIFY(add_tool(game.game_folder, added).ok());
        QCOMPARE(add_tool(game.game_folder, added).error(), QStringLiteral("There is a tool named Mine already"));
        // The name is changed along with the path, so that the refusal is about the file type and
        // not about the name Mine being taken.
        added.name = QStringLiteral("Text");
        added.path = home + QStringLiteral("/notes.txt");
        QCOMPARE(add_tool(game.game_folder, added).error(), QStringLiteral("%1 is not a Windows program (.exe)").arg(added.path));
        QVERIFY(rename_tool(game.game_folder, QStringLiteral("fnvedit"), QStringLiteral("FNVEdit 4.1")).ok());
        // GECK.exe stays in the game folder, so the removal has to be remembered, or the next
        // search would list it again.
        QVERIFY(remove_tool(game.game_folder, QStringLiteral("GECK")).ok());
        // The bench prints nothing until the settings name a game folder.
        QCOMPARE(bench({QStringLiteral("tools")}).output, QString());
        set_game_folder(game.game_folder);
        QCOMPARE(bench({QStringLiteral("tools")}).output,
                 QStringLiteral("FNVEdit 4.1: %1/fnvedit.exe\nMine: %2\n").arg(game.game_folder, own));
        const std::vector<Tool> tools = tool_list(game.game_folder);
        QCOMPARE(tools[1].arguments, added.arguments);
        QVERIFY(read_file(tools_file()).contains("\"format\": 1"));
        // The renamed tool must still be known as xEdit, as its kind decides which arguments it is
        // started with.
        QCOMPARE(tools[0].kind(), ToolKind::XEdit);
    }
};

OZMAREL_TEST_MAIN(ProtonTest)

} // namespace tst_proton

#include "tst_proton.moc"
