/*
 * Runs a Windows program through Proton and checks how the changes it makes to a game's Data
 * folder are listed and then kept in a mod, put into a new one, left or undone. A test first
 * builds a World: a home folder with a game, two installed mods and a shell script in Proton's
 * place. It then changes files, by the program or by hand, and compares listed lines, files under
 * Data and the mods' kept files with fixed expectations. Commands and tests share state through
 * the settings file and the game folder, so the helpers load the profile anew. The wine prefix is
 * shared by the whole suite.
 */
#include "install/installer.h"
#include "install/manifest.h"
#include "install/profile.h"
#include "settings/settings_file.h"
#include "support/bench_run.h"
#include "support/folder_tree.h"
#include "support/game_fixture.h"
#include "support/test_main.h"
#include "support/zip_builder.h"
#include "tools/proton.h"
#include "tools/tool_changes.h"
#include "tools/tool_list.h"
#include "tools/tool_run.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <sys/types.h>

namespace tst_windows_tools {

using namespace ozmarel;

// Stands in for Proton's script: "proton VERB PROGRAM ARGS...", the program run
// by Debian's wine. The prefix is the suite's one, made once, because Wine's
// first start in a prefix is slow; the compatdata folder is made as Proton makes it.
const QByteArray kStandInProton =
    "#!/bin/sh\n"
    "if [ -z \"$STEAM_COMPAT_DATA_PATH\" ]; then echo \"Proton: No compat data path?\"; exit 1; fi\n"
    "mkdir -p \"$STEAM_COMPAT_DATA_PATH/pfx\"\n"
    "export WINEPREFIX=\"${OZMAREL_TEST_WINEPREFIX:-$STEAM_COMPAT_DATA_PATH/pfx}\"\n"
    "export WINEDEBUG=-all WINEDLLOVERRIDES=\"mscoree,mshtml=\"\n"
    "verb=$1; shift\n"
    "[ \"$verb\" = run ] || exit 2\n"
    "exec wine \"$@\"\n";

// What Mod A installs, and what the Windows program makes of it.
const QByteArray kRewrittenByMod = plugin_bytes(false) + "Mod A's Rewritten";
const QByteArray kEditedByMod = plugin_bytes(false) + "Mod A's Edited";
const QByteArray kDeletedByMod = "Mod A's Deleted";
const QByteArray kRewrittenByTool = "TES4 rewritten by the tool";
// change_by_hand appends this same suffix itself, so the two literals must stay equal, or the
// tests that edit by hand compare against the wrong bytes.
const QByteArray kEditedByTool = kEditedByMod + " and edited in place";
const QByteArray kMadeByTool = "made by the tool\r\n";

// The full expected listing after one change of each kind, compared as exact text: sorted by path,
// with the owning mod in brackets. Made.txt has no owner, so its line has no brackets.
const QString kLines = QStringLiteral("deleted Data/Deleted.ini (Mod A)\n"
                                      "changed Data/Edited.esp (Mod A)\n"
                                      "new Data/Made.txt\n"
                                      "replaced Data/Rewritten.esp (Mod A)\n");

// A game with two mods that keep their files, a Steam installation whose
// Proton is the stand-in, and the Windows program as FNVEdit.exe.
struct World {
    // Must stay declared before game: members are initialised in declaration order, and game is
    // built from home.
    QString home = fresh_home();
    FakeGame game;
    Profile profile{config_file_path()};

    explicit World(bool with_prefix = true) : game(make_fake_game(home, with_prefix))
    {
        const QString build = home + QStringLiteral("/.local/share/Steam/compatibilitytools.d/Stand-in");
        QDir().mkpath(home + QStringLiteral("/.local/share/Steam/steamapps"));
        write_file(build + QStringLiteral("/compatibilitytool.vdf"),
                   "\"compatibilitytools\" { \"compat_tools\" { \"Stand-in\" { \"install_path\" \".\" } } }\n");
        write_file(build + QStringLiteral("/toolmanifest.vdf"), "\"manifest\" { \"version\" \"2\" }\n");
        write_file(build + QStringLiteral("/proton"), kStandInProton);
        // A freshly written file has no execute permission, and the script has to be started as a
        // program.
        QFile::setPermissions(build + QStringLiteral("/proton"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Without the variable the game simply has no FNVEdit.exe. The tests that change files by
        // hand still work in such a world.
        if (const QString program = qEnvironmentVariable("OZMAREL_WINDOWS_TOOL"); !program.isEmpty())
            QFile::copy(program, game.game_folder + QStringLiteral("/FNVEdit.exe"));
        write_plugin(game.data_folder, QStringLiteral("FalloutNV.esm"), true);
        profile.game_folder = game.game_folder;
        // Saved before the installs, because the commands are given no game folder and the helpers
        // read the profile back from this file. A failure ends the whole run: QVERIFY here would
        // only return from the constructor, and the test would go on with half a world.
        if (!profile.save().ok())
            qFatal("cannot write the settings file");
        // The order fixes the rows that the tests use as numbers: Mod A is row 0, Mod B is row 1,
        // and a mod made later by a test is row 2.
        install(QStringLiteral("Mod A"), {{"Rewritten.esp", kRewrittenByMod},
                                              {"Edited.esp", kEditedByMod},
                                              {"Deleted.ini", kDeletedByMod}});
        install(QStringLiteral("Mod B"), {{"Other.ini", "Mod B's Other"}});
    }

    void install(const QString &name, const QMap<QString, QByteArray> &files)
    {
        QList<ZipMember> members;
        for (auto file = files.cbegin(); file != files.cend(); ++file)
            members << zip_member(file.key().toUtf8(), file.value());
        const QString archive = home + QStringLiteral("/archives/") + name;
        // The archive is installed only if it was written, since || stops at the first failure.
        // The callback lets the installer save the profile whose mod list it was handed.
        if (!write_zip(archive, members)
            || !install_mod_source(game.game_folder, archive, profile.mods, [this] { return profile.save(); }, {})
                    .installed())
            qFatal("cannot install %s", qPrintable(name));
    }

    QString data(const QString &name) const { return game.data_folder + QLatin1Char('/') + name; }

    // The kept file of the mod on row for a path under Data.
    QString kept(int row, const QString &name)
    {
        // Read from disk rather than from the profile member, because commands such as "changes
        // take" work on the settings file and leave that member as it was. When the row has no
        // manifest the result is an empty path, which compare_state reports as a missing file.
        Profile now{config_file_path()};
        (void)now.load();
        const auto manifest = manifest_of_row(game.game_folder, now.mods, std::size_t(row));
        if (!manifest || !manifest.value())
            return QString();
        return game.game_folder + QLatin1Char('/') + kept_path(manifest.value()->id, QStringLiteral("Data/") + name);
    }

    QStringList mod_names()
    {
        // Loaded anew for the same reason as in kept, so that a mod added by a command shows up
        // here.
        Profile now{config_file_path()};
        (void)now.load();
        QStringList names;
        for (const ModRecord &record : now.mods)
            names << record.name();
        return names;
    }

    // What the program would have done: one change of each kind, made by hand.
    void change_by_hand()
    {
        write_file(data(QStringLiteral("Made.txt")), kMadeByTool);
        // Replaces the file the way many programs save: write beside it, remove the old one,
        // rename. The name then belongs to a different file, so the mod's kept copy keeps its own
        // bytes. The removal must come before the rename, since QFile::rename does not overwrite
        // an existing file.
        write_file(data(QStringLiteral("Rewritten.esp.save")), kRewrittenByTool);
        QFile::remove(data(QStringLiteral("Rewritten.esp")));
        QFile::rename(data(QStringLiteral("Rewritten.esp.save")), data(QStringLiteral("Rewritten.esp")));
        // Appending writes into the existing file instead of making a new one, so the edit reaches
        // the mod's kept copy too. Writing a new file and renaming it would turn the expected
        // "changed" line into a "replaced" one.
        QFile edited(data(QStringLiteral("Edited.esp")));
        if (!edited.open(QIODevice::Append) || edited.write(" and edited in place") < 0)
            qFatal("cannot edit a file in place");
        edited.close();
        QFile::remove(data(QStringLiteral("Deleted.ini")));
    }
};

// The bytes a state's word stands for, for the files under Data the table names.
QByteArray expected_bytes(const QString &name, const QString &word)
{
    // Only "tool" is told apart; other words mean the mod's bytes where a file has both forms. The
    // "made" in "Made.txt=made" is there for the reader, as Made.txt has a single content.
    const bool tool = word == QLatin1String("tool");
    if (name == QLatin1String("Rewritten.esp"))
        return tool ? kRewrittenByTool : kRewrittenByMod;
    if (name == QLatin1String("Edited.esp"))
        return tool ? kEditedByTool : kEditedByMod;
    if (name == QLatin1String("Made.txt"))
        return kMadeByTool;
    // Other names fall through to here, so a table that names a further file needs a branch of its
    // own above, or it is compared with the bytes of Deleted.ini.
    return kDeletedByMod;
}

// "Rewritten.esp=tool Made.txt=-": each file under folder holds the mod's
// bytes, the tool's, or nothing ("-").
void compare_state(const QString &state, const std::function<QString(const QString &)> &path_of)
{
    // For "Rewritten.esp=tool" the name is "Rewritten.esp" and the word "tool"; files not named in
    // the state are not checked. A failed check returns from this function only: the test is
    // marked as failed, but its caller carries on with the next step.
    for (const QString &item : state.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString name = item.section(QLatin1Char('='), 0, 0);
        const QString word = item.section(QLatin1Char('='), 1);
        const QString path = path_of(name);
        if (word == QLatin1String("-")) {
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path + QStringLiteral(" should be gone")));
            continue;
        }
        QVERIFY2(QFileInfo::exists(path), qPrintable(path + QStringLiteral(" should be there")));
        QCOMPARE(read_file(path), expected_bytes(name, word));
    }
}

bool has_wine()
{
    // Both are needed: wine to run the program and the program itself. An unset variable gives an
    // empty path, which does not exist, so the answer is then false.
    return !QStandardPaths::findExecutable(QStringLiteral("wine")).isEmpty()
        && QFileInfo::exists(qEnvironmentVariable("OZMAREL_WINDOWS_TOOL"));
}

const char *const kNoWine = "wine or the cross-compiled test program is missing: install wine, wine64 and "
                             "gcc-mingw-w64-x86-64 (scripts/dev does) and build again";

class WindowsToolsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Both variables could lead the search for Steam or Proton away from the home folder each
        // World makes, to what is installed on the machine.
        qunsetenv("STEAM_DIR");
        qunsetenv("STEAM_EXTRA_COMPAT_TOOLS_PATHS");
        QVERIFY(prefix_.isValid());
        qputenv("OZMAREL_TEST_WINEPREFIX", QFile::encodeName(prefix_.path() + QStringLiteral("/pfx")));
    }

    // The program makes one change of each kind; each is listed exactly, by
    // "run" and by "changes". The game had never run, so the run makes its
    // prefix, and says it takes a while.
    void lists_what_a_tool_changed()
    {
        if (!has_wine())
            QSKIP(kNoWine);
        // Built without a prefix, so the output has to begin with the first-run note. The other
        // tests use a World with one and expect "exit: 0" as the first line.
        World world(false);
        const BenchRun run = bench({QStringLiteral("run"), QStringLiteral("FNVEdit")});
        QCOMPARE(run.output, first_run_note() + QStringLiteral("\nexit: 0\n") + kLines);
        QCOMPARE(run.exit_code, 0);
        QVERIFY(QFileInfo(world.game.library + QStringLiteral("/steamapps/compatdata/22380/pfx")).isDir());
        QVERIFY(read_file(tool_log_path(QStringLiteral("FNVEdit"))).contains("change_files done"));
        // Asking again gives the same lines: listing the changes, as the run already did, does not
        // settle them.
        QCOMPARE(bench({QStringLiteral("changes")}).output, kLines);
        // Edited in place, the mod's kept file holds the edit too; replaced by rename, it does not.
        QCOMPARE(read_file(world.kept(0, QStringLiteral("Edited.esp"))), kEditedByTool);
        QCOMPARE(read_file(world.kept(0, QStringLiteral("Rewritten.esp"))), kRewrittenByMod);
    }

    // Each choice leaves Data, the mods' kept files and the next switch as
    // the model says.
    void each_choice_as_the_model_says_data()
    {
        // The columns follow the order of the checks: the arguments after "changes take", the
        // files under Data, Mod A's kept files, the changes still listed, the command that turns a
        // mod off, Data after it, and Data under a profile with no mods on.
        QTest::addColumn<QStringList>("take");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("left");
        QTest::addColumn<QStringList>("switch_off");
        QTest::addColumn<QString>("switched");
        QTest::addColumn<QString>("empty_profile");
        // Once kept by Mod A, the tool's files come and go with it: turning off row 0 removes both
        // from Data. Made.txt was not taken and has no owner, so it stays there and stays listed.
        QTest::newRow("kept in its mod")
            << QStringList{"Data/Rewritten.esp", "Data/Edited.esp", "--into-owner"}
            << "Rewritten.esp=tool Edited.esp=tool Made.txt=made Deleted.ini=-"
            << "Rewritten.esp=tool Edited.esp=tool"
            << "deleted Data/Deleted.ini (Mod A)\nnew Data/Made.txt\n" << QStringList{"disable", "0"}
            << "Rewritten.esp=- Edited.esp=- Made.txt=made" << "Rewritten.esp=- Edited.esp=- Made.txt=made";
        // Row 2 is the new mod. Turning it off uncovers Mod A's own Rewritten.esp, so that file
        // goes from "tool" to "mod", while Made.txt has no other source and disappears. Edited.esp
        // was not taken, so the tool's version outlasts even the empty profile.
        QTest::newRow("into a new mod")
            << QStringList{"Data/Rewritten.esp", "Data/Made.txt", "--new-mod", "FNVEdit Output"}
            << "Rewritten.esp=tool Edited.esp=tool Made.txt=made Deleted.ini=-"
            << "Rewritten.esp=mod Edited.esp=tool"
            << "deleted Data/Deleted.ini (Mod A)\nchanged Data/Edited.esp (Mod A)\n" << QStringList{"disable", "2"}
            << "Rewritten.esp=mod Made.txt=-" << "Rewritten.esp=- Edited.esp=tool Made.txt=-";
        // What is left in the game folder is no longer listed and no longer follows a mod: the
        // files stay as the tool made them with Mod A off, with it on again, and under the empty
        // profile.
        QTest::newRow("left in the game folder")
            << QStringList{"Data/Rewritten.esp", "Data/Edited.esp", "Data/Made.txt", "Data/Deleted.ini", "--leave"}
            << "Rewritten.esp=tool Edited.esp=tool Made.txt=made Deleted.ini=-"
            << "Rewritten.esp=mod Edited.esp=tool" << "" << QStringList{"disable", "0"}
            << "Rewritten.esp=tool Edited.esp=tool Made.txt=made" << "Rewritten.esp=tool Edited.esp=tool Made.txt=made";
        // Edited.esp is not among the files to undo, because an edit in place also changed the
        // kept copy and there is nothing older to restore. It therefore remains as the one listed
        // change.
        QTest::newRow("undone")
            << QStringList{"Data/Rewritten.esp", "Data/Made.txt", "Data/Deleted.ini", "--undo"}
            << "Rewritten.esp=mod Edited.esp=tool Made.txt=- Deleted.ini=mod"
            << "Rewritten.esp=mod Edited.esp=tool"
            << "changed Data/Edited.esp (Mod A)\n" << QStringList{"disable", "0"}
            << "Rewritten.esp=- Deleted.ini=- Made.txt=-" << "Rewritten.esp=- Edited.esp=tool Made.txt=-";
    }
    void each_choice_as_the_model_says()
    {
        if (!has_wine())
            QSKIP(kNoWine);
        QFETCH(QStringList, take);
        QFETCH(QString, data);
        QFETCH(QString, kept);
        QFETCH(QString, left);
        QFETCH(QStringList, switch_off);
        QFETCH(QString, switched);
        QFETCH(QString, empty_profile);
        World world;
        QCOMPARE(bench({QStringLiteral("run"), QStringLiteral("FNVEdit")}).output, QStringLiteral("exit: 0\n") + kLines);
        const BenchRun taken = bench(QStringList{QStringLiteral("changes"), QStringLiteral("take")} + take);
        QVERIFY2(taken.exit_code == 0, qPrintable(taken.output));
        QVERIFY(taken.output.startsWith(QLatin1String("Status: ")));
        const auto in_data = [&](const QString &name) { return world.data(name); };
        compare_state(data, in_data);
        compare_state(kept, [&](const QString &name) { return world.kept(0, name); });
        // The changes that were not taken must still be listed, and those that were must be gone.
        QCOMPARE(bench({QStringLiteral("changes")}).output, left);
        const bool new_mod = take.contains(QStringLiteral("--new-mod"));
        QStringList names{QStringLiteral("Mod A"), QStringLiteral("Mod B")};
        if (new_mod)
            names << QStringLiteral("FNVEdit Output");
        QCOMPARE(world.mod_names(), names);
        if (new_mod)
            compare_state("Rewritten.esp=tool Made.txt=made", [&](const QString &name) { return world.kept(2, name); });
        const BenchRun off = bench(switch_off);
        QVERIFY2(off.exit_code == 0, qPrintable(off.output));
        compare_state(switched, in_data);
        // Back on, the mod brings what it keeps: the tool's files where they were kept in it.
        QVERIFY(bench({QStringLiteral("enable"), switch_off[1]}).exit_code == 0);
        // Takes Deleted.ini out of the expected state, so whether it returns with the mod is not
        // checked here. "Made.txt=made Deleted.ini=-" becomes "Made.txt=made". remove() alters the
        // fetched string itself, so data no longer holds the table's text afterwards.
        const QString back_on = data.remove(QStringLiteral(" Deleted.ini=-")).remove(QStringLiteral(" Deleted.ini=mod"));
        compare_state(back_on, in_data);
        // A profile with every mod off, and back.
        QCOMPARE(bench({QStringLiteral("profile"), QStringLiteral("new"), QStringLiteral("Empty"), QStringLiteral("--empty")}).exit_code, 0);
        QCOMPARE(bench({QStringLiteral("profile"), QStringLiteral("switch"), QStringLiteral("Empty")}).exit_code, 0);
        compare_state(empty_profile, in_data);
        // Leaving the empty profile has to give the same files as turning the single mod back on
        // did.
        QCOMPARE(bench({QStringLiteral("profile"), QStringLiteral("switch"), QStringLiteral("Default")}).exit_code, 0);
        compare_state(back_on, in_data);
    }

    // What cannot be done is refused with the reason, and nothing changes.
    void refuses_what_cannot_be_done_data()
    {
        QTest::addColumn<QStringList>("take");
        QTest::addColumn<QString>("status");
        QTest::newRow("undo an edit in place")
            << QStringList{"Data/Edited.esp", "--undo"}
            << "Data/Edited.esp was edited in place, so the kept file of Mod A holds the same edit: there is no "
               "older copy to put back";
        QTest::newRow("keep a new file in its mod")
            << QStringList{"Data/Made.txt", "--into-owner"} << "Data/Made.txt belongs to no mod that could keep it";
        QTest::newRow("a deletion into a new mod")
            << QStringList{"Data/Deleted.ini", "--new-mod", "X"} << "Data/Deleted.ini is gone: there is nothing to put into a mod";
        // Other.ini belongs to Mod B and is not touched by change_by_hand, so it is a placed file
        // without a change.
        QTest::newRow("an unchanged file")
            << QStringList{"Data/Other.ini", "--leave"} << "Data/Other.ini has not changed since it was placed";
    }
    void refuses_what_cannot_be_done()
    {
        QFETCH(QStringList, take);
        QFETCH(QString, status);
        // Needs no wine, since the changes are made by hand.
        World world;
        QCOMPARE(bench({QStringLiteral("changes")}).output, QString());
        world.change_by_hand();
        const BenchRun taken = bench(QStringList{QStringLiteral("changes"), QStringLiteral("take")} + take);
        QCOMPARE(taken.output, error_status_prefix() + status + QLatin1Char('\n'));
        QCOMPARE(taken.exit_code, 1);
        // All four changes are still listed, which shows that the refused choice settled none of
        // them.
        QCOMPARE(bench({QStringLiteral("changes")}).output, kLines);
    }

    // A build that asks for the Steam Linux Runtime runs inside its entry
    // point, which is given Proton's command after "--", as Steam gives it.
    void runs_inside_the_runtime_the_build_asks_for()
    {
        if (!has_wine())
            QSKIP(kNoWine);
        World world;
        const QString root = world.home + QStringLiteral("/.local/share/Steam");
        const QString build = root + QStringLiteral("/compatibilitytools.d/Stand-in");
        // The number ties three things together: the build asks for it here, the app manifest
        // below carries it as its appid, and that manifest's installdir names the folder under
        // steamapps/common that holds the entry point.
        write_file(build + QStringLiteral("/toolmanifest.vdf"),
                   "\"manifest\" { \"version\" \"2\" \"require_tool_appid\" \"1628350\" }\n");
        write_file(root + QStringLiteral("/steamapps/appmanifest_1628350.acf"),
                   "\"AppState\" { \"appid\" \"1628350\" \"installdir\" \"SteamLinuxRuntime_sniper\" }\n");
        const QString entry = root + QStringLiteral("/steamapps/common/SteamLinuxRuntime_sniper/_v2-entry-point");
        // Writes its arguments, one to a line, to "called" beside itself, then drops everything up
        // to and including "--" and becomes the command that follows. Through exec the program's
        // exit code comes back unchanged.
        write_file(entry, "#!/bin/sh\n"
                          "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/called\"\n"
                          "while [ \"$1\" != -- ]; do shift; done; shift\n"
                          "exec \"$@\"\n");
        QFile::setPermissions(entry, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(bench({QStringLiteral("run"), QStringLiteral("FNVEdit")}).output, QStringLiteral("exit: 0\n") + kLines);
        const QStringList called = QString::fromUtf8(read_file(QFileInfo(entry).path() + QStringLiteral("/called"))).split('\n');
        // Only the first five lines are compared, which leaves out later arguments and the empty
        // string that split gives after the last newline.
        QCOMPARE(called.mid(0, 5), (QStringList{"--verb=waitforexitandrun", "--", build + QStringLiteral("/proton"), "run",
                                                prefix_path(world.game.game_folder + QStringLiteral("/FNVEdit.exe"))}));
    }

    // A tool's path and arguments reach it intact, spaces, quotes and all.
    void passes_odd_paths_and_arguments()
    {
        if (!has_wine())
            QSKIP(kNoWine);
        World world;
        const QString folder = world.home + QStringLiteral("/Tools \"quoted\" ärger");
        const QString program = folder + QStringLiteral("/run me ü.exe");
        QDir().mkpath(folder);
        QVERIFY(QFile::copy(qEnvironmentVariable("OZMAREL_WINDOWS_TOOL"), program));
        const QString listed = world.home + QStringLiteral("/argumente ö.txt");
        Tool tool;
        tool.name = QStringLiteral("Odd one");
        tool.path = program;
        tool.arguments << QStringLiteral("--args-to=") + prefix_path(listed) << QStringLiteral("--exit=7");
        // Hard cases for a Windows command line, where a backslash before a quote escapes it:
        // inner quotes have to be escaped, and a final backslash must not swallow a closing quote.
        tool.arguments << QStringLiteral("a \"b\" c") << QStringLiteral("end\\");
        tool.working_folder = folder;
        QVERIFY(add_tool(world.game.game_folder, tool).ok());
        const BenchRun run = bench({QStringLiteral("run"), QStringLiteral("Odd one"), QStringLiteral("€ extra")});
        QCOMPARE(run.output, QStringLiteral("exit: 7\n"));
        // The program writes down what it received, one argument to a line, its own switches
        // included. The argument given to "run" has to come after those stored with the tool.
        QCOMPARE(QString::fromUtf8(read_file(listed)), (tool.arguments + QStringList{QStringLiteral("€ extra")}).join('\n') + '\n');
    }

    // Cancel ends a tool that never exits, and every process it started.
    void cancel_ends_a_tool_that_never_exits()
    {
        if (!has_wine())
            QSKIP(kNoWine);
        World world;
        // Starts the tool through ToolRun in this process instead of through bench, because the
        // test has to cancel it midway and needs its process group.
        const auto setup = find_proton(world.home, world.game.game_folder);
        QVERIFY2(setup.ok(), qPrintable(setup.error()));
        Tool tool = tool_list(world.game.game_folder).front();
        tool.arguments << QStringLiteral("--hang");
        ToolRun run;
        QSignalSpy finished(&run, &ToolRun::finished);
        QVERIFY(run.start(tool_launch(setup.value(), tool, world.game.game_folder), tool_log_path(tool.name)));
        // Taken while the tool runs, for the check after the cancel. There, kill with a negative
        // number addresses the whole group and signal 0 only asks whether it exists; ESRCH means
        // that no process is left in it.
        const qint64 group = run.process_group();
        QVERIFY(!finished.wait(1500)); // still running
        run.cancel();
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.first().at(1).toBool(), true);
        // Nothing of its group is left: the stand-in's wine and the program are gone.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(-pid_t(group), 0) != 0 && errno == ESRCH, 5000);
    }

    // Without a Proton to run it with, Run says why.
    void says_why_a_tool_cannot_run()
    {
        World world;
        // World puts its only Proton build here, so with the folder gone there is none left to
        // find in this home.
        QDir(world.home + QStringLiteral("/.local/share/Steam/compatibilitytools.d")).removeRecursively();
        const BenchRun run = bench({QStringLiteral("run"), QStringLiteral("FNVEdit")});
        if (!has_wine())
            return; // no FNVEdit.exe to find
        QCOMPARE(run.output, error_status_prefix()
                                 + QStringLiteral("No Proton to run FNVEdit with: no Proton is installed in any Steam "
                                                  "library or compatibilitytools.d folder\n"));
        QCOMPARE(run.exit_code, 1);
    }

    // A kill while a change is kept in its mod or put into a new mod ends, at
    // the next start, in the state before or the state after.
    void a_kill_ends_in_one_state_or_the_other_data()
    {
        QTest::addColumn<QStringList>("take");
        QTest::newRow("kept in its mod") << QStringList{"Data/Rewritten.esp", "Data/Edited.esp", "--into-owner"};
        QTest::newRow("into a new mod") << QStringList{"Data/Rewritten.esp", "Data/Made.txt", "--new-mod", "Output"};
    }
    void a_kill_ends_in_one_state_or_the_other()
    {
        QFETCH(QStringList, take);
        const bool new_mod = take.contains(QStringLiteral("--new-mod"));
        int before = 0, after = 0, interrupted = 0;
        // Each round needs a World of its own, since the kill and the steps after it leave the
        // files changed. Several rounds with random delays let the kill fall at different points
        // of the work.
        for (int round = 0; round < 16; ++round) {
            World world;
            QCOMPARE(bench({QStringLiteral("changes")}).output, QString());
            world.change_by_hand();
            QProcess taking;
            // Started through QProcess and not bench, because the test needs a handle to kill the
            // command with.
            taking.start(bench_path(), QStringList{QStringLiteral("changes"), QStringLiteral("take")} + take);
            QVERIFY(taking.waitForStarted());
            // Microseconds: from 2 ms up to just under 40 ms.
            QThread::usleep(QRandomGenerator::global()->bounded(2000, 40000));
            taking.kill();
            // The process must have ended before the files are looked at, or it could still be
            // changing them.
            taking.waitForFinished();
            // Adds one when the file that marks a choice under way was left behind. It has to be
            // looked at before finish_interrupted_take runs, as the file is expected to be gone
            // afterwards.
            interrupted += QFileInfo::exists(world.game.game_folder + QStringLiteral("/.ozmarel/tool-take.json"));
            // The next start ends what was cut short first.
            Profile next{config_file_path()};
            QVERIFY(next.load().ok());
            QVERIFY(finish_interrupted_take(world.game.game_folder, next.mods, [&] { return next.save(); }).ok());
            const QString lines = bench({QStringLiteral("changes")}).output;
            const QStringList names = world.mod_names();
            // Holds in both outcomes: keeping a change in a mod does not alter what Data shows.
            compare_state("Rewritten.esp=tool Edited.esp=tool Made.txt=made", [&](const QString &name) { return world.data(name); });
            // Rewritten.esp is in both rows of the table, so its absence from the listing tells
            // that the choice went through. A half-done choice fails below, where the whole
            // listing is compared.
            const bool done = !lines.contains(QLatin1String("Rewritten.esp"));
            if (done) {
                ++after;
                if (new_mod) {
                    QCOMPARE(names, (QStringList{"Mod A", "Mod B", "Output"}));
                    QCOMPARE(lines, QStringLiteral("deleted Data/Deleted.ini (Mod A)\nchanged Data/Edited.esp (Mod A)\n"));
                    compare_state("Rewritten.esp=tool Made.txt=made", [&](const QString &name) { return world.kept(2, name); });
                } else {
                    QCOMPARE(lines, QStringLiteral("deleted Data/Deleted.ini (Mod A)\nnew Data/Made.txt\n"));
                    // Edited.esp is left out because its kept copy holds the tool's bytes in
                    // either state, through the edit in place, and so could not tell them apart.
                    compare_state("Rewritten.esp=tool", [&](const QString &name) { return world.kept(0, name); });
                }
            } else {
                ++before;
                QCOMPARE(lines, kLines);
                QCOMPARE(names, (QStringList{"Mod A", "Mod B"}));
                compare_state("Rewritten.esp=mod", [&](const QString &name) { return world.kept(0, name); });
                QVERIFY(!QFileInfo::exists(world.game.game_folder + QStringLiteral("/.ozmarel/tool-take.json")));
            }
            // Whichever it was, the switch that follows agrees with it.
            QVERIFY(bench({QStringLiteral("disable"), QStringLiteral("0")}).exit_code == 0);
            // With Mod A off, Rewritten.esp disappears only if Mod A had taken the tool's version.
            // If the new mod holds it, that mod still supplies it; if nothing was taken, the
            // changed file stays in Data.
            const QString switched = QStringLiteral("Rewritten.esp=") + (done && !new_mod ? "-" : "tool");
            compare_state(switched, [&](const QString &name) { return world.data(name); });
        }
        // The counts are reported and not checked, because how many rounds end on either side
        // depends on the machine's speed.
        qInfo() << before << "rounds ended in the state before," << after << "in the state after;" << interrupted
                << "were killed with the choice under way";
    }

private:
    // Lives as long as the test object, so the prefix that wine fills on its first start serves
    // the later tests too and is removed at the end.
    QTemporaryDir prefix_;
};

OZMAREL_TEST_MAIN(WindowsToolsTest)

} // namespace tst_windows_tools

#include "tst_windows_tools.moc"
