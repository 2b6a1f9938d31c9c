#include "changes_view.h"
#include "game_tab.h"
#include "install/installer.h"
#include "install/manifest.h"
#include "install/profile.h"
#include "mod_manager.h"
#include "settings/settings_file.h"
#include "core/data_files.h"
#include "support/bench_run.h"
#include "support/event_loop_watch.h"
#include "support/folder_tree.h"
#include "support/game_fixture.h"
#include "support/game_setup.h"
#include "support/window_test_main.h"
#include "support/zip_builder.h"
#include "tools/tool_changes.h"
#include "tools/tool_list.h"
#include "tools_panel.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>

namespace tst_tools_window {

using namespace ozmarel;

// The stand-in for Proton's script, as in tst_windows_tools: wine in the suite's prefix.
const QByteArray kStandInProton =
    "#!/bin/sh\n"
    "if [ -z \"$STEAM_COMPAT_DATA_PATH\" ]; then echo \"Proton: No compat data path?\"; exit 1; fi\n"
    "mkdir -p \"$STEAM_COMPAT_DATA_PATH/pfx\"\n"
    "export WINEPREFIX=\"${OZMAREL_TEST_WINEPREFIX:-$STEAM_COMPAT_DATA_PATH/pfx}\"\n"
    "export WINEDEBUG=-all WINEDLLOVERRIDES=\"mscoree,mshtml=\"\n"
    "verb=$1; shift\n"
    "exec wine \"$@\"\n";

// What xEdit does to a plugin: a new file renamed over the old one.
bool replace_by_rename(const QString &path, const QByteArray &bytes)
{
    // The new file lies in the same folder, so rename() stays within one file system and swaps it
    // in at one stroke. The path then names a new inode, which is how a replaced file differs from
    // one edited in place.
    const QString beside = path + QStringLiteral(".new");
    return write_file(beside, bytes) && std::rename(QFile::encodeName(beside).constData(), QFile::encodeName(path).constData()) == 0;
}

// The added text keeps these bytes different from those of Edited.esp, which Mod A ships as plain
// plugin_bytes(false).
const QByteArray kRewrittenByMod = plugin_bytes(false) + "Mod A's Rewritten";

bool has_wine()
{
    // An unset variable gives an empty path, for which exists() is false, so a build without the
    // test program skips just as a machine without wine does.
    return !QStandardPaths::findExecutable(QStringLiteral("wine")).isEmpty()
        && QFileInfo::exists(qEnvironmentVariable("OZMAREL_WINDOWS_TOOL"));
}

const char *const kNoWine = "wine or the cross-compiled test program is missing: install wine, wine64 and "
                            "gcc-mingw-w64-x86-64 (scripts/dev does) and build again";

// A game with Mod A's files kept, the stand-in Proton, and the Windows
// program as the tools named; the window opened on it, its questions answered.
struct World {
    // Members are initialised in the order they are declared: home has to come before game, which
    // is built inside it.
    QString home = fresh_home();
    FakeGame game = make_fake_game(home);
    std::unique_ptr<ModManager> window;
    // Filled by the prompt callbacks as "title|text", in the order asked. The callbacks hold this,
    // so a World must stay where it is while its window lives.
    QStringList questions;

    // With no programs and steam false the World needs neither wine nor a Proton, so tests of
    // changes made by hand run on any machine.
    explicit World(const QStringList &programs = {QStringLiteral("FNVEdit.exe")}, bool steam = true)
    {
        if (steam) {
            const QString build = home + QStringLiteral("/.local/share/Steam/compatibilitytools.d/Stand-in");
            QDir().mkpath(home + QStringLiteral("/.local/share/Steam/steamapps"));
            write_file(build + QStringLiteral("/compatibilitytool.vdf"),
                       "\"compatibilitytools\" { \"compat_tools\" { \"Stand-in\" { \"install_path\" \".\" } } }\n");
            write_file(build + QStringLiteral("/toolmanifest.vdf"), "\"manifest\" { \"version\" \"2\" }\n");
            write_file(build + QStringLiteral("/proton"), kStandInProton);
            // The script is started as a program and so needs the execute bit. setPermissions
            // replaces the whole set, which is why read and write are named again.
            QFile::setPermissions(build + QStringLiteral("/proton"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // Every tool is a copy of the same test program under another file name.
        for (const QString &program : programs)
            QFile::copy(qEnvironmentVariable("OZMAREL_WINDOWS_TOOL"), game.game_folder + QLatin1Char('/') + program);
        write_plugin(game.data_folder, QStringLiteral("FalloutNV.esm"), true);
        Profile profile{config_file_path()};
        profile.game_folder = game.game_folder;
        // Mod A brings one file for each thing that can happen to a placed file: Rewritten.esp is
        // replaced, Edited.esp changed in place and Deleted.ini removed. The fourth kind, a new
        // file, comes from the tool or the test.
        QList<ZipMember> members{zip_member("Rewritten.esp", kRewrittenByMod), zip_member("Edited.esp", plugin_bytes(false)),
                                 zip_member("Deleted.ini", "Mod A's Deleted")};
        // The archive has no extension because the mod is listed under the archive's file name,
        // and the rows below expect "Mod A".
        const QString archive = home + QStringLiteral("/Mod A");
        // The order matters: the settings are saved first, then the archive is written, then
        // installed, with the callback saving the list again. A failure ends the whole run, since
        // no test here means anything without Mod A.
        if (!profile.save().ok() || !write_zip(archive, members)
            || !install_mod_source(game.game_folder, archive, profile.mods, [&] { return profile.save(); }, {}).installed())
            qFatal("cannot install Mod A");
    }

    // The prompts are replaced before show(), so that a question raised from then on is answered
    // at once instead of opening a dialog that nobody closes. With on_game_tab false the Mods tab
    // is chosen before the window is shown, so the Game tab is never the visible one.
    void open(bool on_game_tab = true)
    {
        window = std::make_unique<ModManager>();
        if (!on_game_tab)
            tabs()->setCurrentWidget(window->tab_mods);
        window->prompts.confirm = [this](QWidget *, const QString &title, const QString &text) {
            questions << title + QLatin1Char('|') + text;
            return true;
        };
        // Accepts the proposed text as it stands, so a new mod gets the name the window suggests.
        window->prompts.text = [this](QWidget *, const QString &title, const QString &, const QString &text) {
            questions << title + QLatin1Char('|') + text;
            return std::optional<QString>(text);
        };
        window->show();
        if (on_game_tab)
            tabs()->setCurrentWidget(window->tab_game);
    }

    // The window goes to the back and comes to the front again.
    bool activate() const
    {
        // Taking the focus away first is what makes the next call a real activation; a window that
        // is active already would get no event. The result tells whether it became active in time,
        // and callers verify it.
        QApplication::setActiveWindow(nullptr);
        QApplication::setActiveWindow(window.get());
        return QTest::qWaitForWindowActive(window.get());
    }

    QTabWidget *tabs() const { return window->findChild<QTabWidget *>(); }
    ToolsPanel *tools() const { return window->tab_game->tools; }
    QString data(const QString &name) const { return game.data_folder + QLatin1Char('/') + name; }

    // Gives each change as "kind|path|mod|choice". A file that belongs to no mod leaves its third
    // part empty, as in "New|Data/Made.txt||Leave it in the game folder". The choice is read from
    // the row's combo box, as it is not among the item's texts.
    QStringList change_rows() const
    {
        QStringList rows;
        QTreeWidget *list = tools()->changes->list;
        for (int row = 0; row < list->topLevelItemCount(); ++row)
            rows << list->topLevelItem(row)->text(0) + QLatin1Char('|') + list->topLevelItem(row)->text(1) + QLatin1Char('|')
                        + list->topLevelItem(row)->text(2) + QLatin1Char('|') + tools()->changes->choice_box(row)->currentText();
        return rows;
    }

    // Clicks Run on the tool named, waits for it to end while the window's
    // timer keeps ticking, and gives the longest wait between two ticks.
    qint64 run(const QString &name, QPushButton *button = nullptr)
    {
        ToolsPanel *panel = tools();
        // The dash is part of the match, so a tool whose name merely begins with the same letters
        // is not taken. If no row matches, the current selection stays.
        for (int row = 0; row < panel->tool_list->count(); ++row)
            if (panel->tool_list->item(row)->text().startsWith(name + QStringLiteral(" — ")))
                panel->tool_list->setCurrentRow(row);
        // The spy has to exist before the click, because the signal for the start can be sent
        // while the click is still being handled.
        QSignalSpy running(panel, &ToolsPanel::running_changed);
        // Started ahead of the click, so that time spent on starting the tool counts as well.
        EventLoopWatch watch(10);
        watch.start();
        QTest::mouseClick(button ? button : panel->run_button, Qt::LeftButton);
        // Two signals are expected, one for the start and one for the end. If the start came
        // during the click, the first wait catches the end and the count is 2. If the first wait
        // caught only the start, the count is 1 and a second wait is needed.
        if (!running.wait(60000) || running.count() < 2)
            running.wait(60000);
        return watch.longest_ms();
    }
};

// Each test builds its own World; the Wine prefix is what they have in common.
class ToolsWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Cleared so that Steam folders named in the caller's environment cannot stand in for the
        // ones a World makes under its own home.
        qunsetenv("STEAM_DIR");
        qunsetenv("STEAM_EXTRA_COMPAT_TOOLS_PATHS");
        QVERIFY(prefix_.isValid());
        qputenv("OZMAREL_TEST_WINEPREFIX", QFile::encodeName(prefix_.path() + QStringLiteral("/pfx")));
    }

    // Run starts the tool without holding the window; while it runs the
    // tabs that change the game folder wait and say why; then "Changes made
    // by FNVEdit" offers each change, the rewritten plugins back into their
    // mod, and Apply takes the choices.
    void runs_a_tool_and_takes_its_changes()
    {
        if (!has_wine())
            QSKIP(kNoWine);
        World world;
        world.open();
        ToolsPanel *panel = world.tools();
        // Only the first line of the label is compared; section(newline, 0, 0) cuts off whatever
        // follows.
        QCOMPARE(panel->proton_line->text().section(QLatin1Char('\n'), 0, 0),
                 QStringLiteral("Proton: Stand-in (%1/.local/share/Steam/compatibilitytools.d/Stand-in)").arg(world.home));
        // Set inside the signal, because the tabs are held only while the tool runs and are free
        // again once run() returns. If the signal never came, it would stay false and fail the
        // test.
        bool held = false;
        QObject::connect(panel, &ToolsPanel::running_changed, [&](bool running) {
            if (running)
                held = !world.window->tab_install->isEnabled() && !world.window->tab_mods->isEnabled()
                    && world.window->status->text() == QStringLiteral("Status: ") + panel->busy_reason();
        });
        const qint64 longest = world.run(QStringLiteral("FNVEdit"));
        QVERIFY(held);
        // Longest gap between two ticks, in milliseconds. A window blocked until the tool ended
        // would show the whole run as one gap.
        QVERIFY2(longest < 1000, qPrintable(QString::number(longest)));
        QVERIFY(world.window->tab_install->isEnabled());
        QCOMPARE(panel->status->text(), QStringLiteral("Status: FNVEdit ended with exit code 0"));
        QCOMPARE(panel->tool_list->currentItem()->text(), QStringLiteral("FNVEdit — exit code 0"));
        QVERIFY(panel->log_button->isEnabled());
        QVERIFY(panel->changes->isVisibleTo(world.window.get()));
        QCOMPARE(panel->changes->heading->text(), QStringLiteral("Changes made by FNVEdit"));
        // The rows come in the order of their paths, which puts Made.txt at row 2 for the choice
        // made below. A missing file and a new one default to staying as they are, changed plugins
        // to going back into their mod.
        QCOMPARE(world.change_rows(), (QStringList{
                                          "Deleted|Data/Deleted.ini|Mod A|Leave it in the game folder",
                                          "Changed in place|Data/Edited.esp|Mod A|Keep it in the mod that owned it",
                                          "New|Data/Made.txt||Leave it in the game folder",
                                          "Replaced|Data/Rewritten.esp|Mod A|Keep it in the mod that owned it",
                                      }));
        // The enum's value is used as the box's index, so the entries of the box must keep the
        // order of TakeChoice.
        world.tools()->changes->choice_box(2)->setCurrentIndex(int(TakeChoice::NewMod));
        QTest::mouseClick(panel->changes->apply_button, Qt::LeftButton);
        QVERIFY(world.questions.contains(QStringLiteral("New Mod|FNVEdit Output")));
        QVERIFY(!panel->changes->isVisibleTo(world.window.get()));
        // Mod A and the new mod that took Made.txt, which is appended at the end.
        QCOMPARE(world.window->mod_list.size(), std::size_t(2));
        QCOMPARE(world.window->mod_list.back().name(), QStringLiteral("FNVEdit Output"));
        // Two checks in one: that the manifest could be read, and that row 0 has one at all.
        const auto manifest = manifest_of_row(world.game.game_folder, world.window->mod_list, 0);
        QVERIFY(manifest && manifest.value());
        // The mod's kept copy now holds the tool's bytes in place of the ones it was installed
        // with.
        QCOMPARE(read_file(world.game.game_folder + QLatin1Char('/') + kept_path(manifest.value()->id, "Data/Rewritten.esp")),
                 QByteArray("TES4 rewritten by the tool"));
        // Once the choices are taken, a fresh look must find nothing left to ask about, the file
        // left deleted included.
        QVERIFY(find_changes(world.game.game_folder)->empty());
    }

    // While a tool runs, another program's change of the game folder is
    // refused, naming the window; Cancel ends the tool and lets go.
    void another_program_waits_while_a_tool_runs()
    {
        if (!has_wine())
            QSKIP(kNoWine);
        World world;
        Tool hanging;
        hanging.name = QStringLiteral("Hanging");
        hanging.path = world.game.game_folder + QStringLiteral("/FNVEdit.exe");
        hanging.arguments << QStringLiteral("--hang");
        // Added before open(), so that the panel lists it from the start. FNVEdit.exe is found
        // without being added and takes row 0, which leaves row 1 for this one.
        QVERIFY(add_tool(world.game.game_folder, hanging).ok());
        world.open();
        ToolsPanel *panel = world.tools();
        panel->tool_list->setCurrentRow(1);
        QSignalSpy running(panel, &ToolsPanel::running_changed);
        QTest::mouseClick(panel->run_button, Qt::LeftButton);
        // No wait here: the start is announced before the click returns.
        QCOMPARE(running.count(), 1);
        QVERIFY(panel->cancel_button->isEnabled());
        // The bench tool is a separate process, so this tries the hold on the game folder between
        // programs and not just the disabled tabs.
        const BenchRun refused = bench({QStringLiteral("disable"), QStringLiteral("0")});
        QCOMPARE(refused.exit_code, 1);
        QVERIFY2(refused.output.contains(QStringLiteral("Another program is changing the game folder")),
                 qPrintable(refused.output));
        QTest::mouseClick(panel->cancel_button, Qt::LeftButton);
        QVERIFY(running.wait(20000));
        QCOMPARE(panel->status->text(), QStringLiteral("Status: Hanging cancelled"));
        QCOMPARE(panel->tool_list->item(1)->text(), QStringLiteral("Hanging — cancelled"));
        // The very command refused above now succeeds, which shows that cancelling gave the folder
        // back.
        QCOMPARE(bench({QStringLiteral("disable"), QStringLiteral("0")}).exit_code, 0);
    }

    // The patcher's Patch button stands by "not large address aware" and
    // runs it through Proton; FalloutNV.exe is read again afterwards.
    void patch_runs_the_patcher()
    {
        if (!has_wine())
            QSKIP(kNoWine);
        World world({QStringLiteral("FNVpatch.exe")});
        // Written before open(), so that the window's first reading of FalloutNV.exe is the one
        // that makes the Patch button appear.
        QVERIFY(write_game_executable(world.game, false, false));
        world.open();
        ToolsPanel *panel = world.tools();
        QVERIFY(panel->patch_button->isVisibleTo(world.window.get()));
        // run() still selects FNVpatch and waits for both signals, but the click goes to the Patch
        // button instead of Run.
        world.run(QStringLiteral("FNVpatch"), panel->patch_button);
        QCOMPARE(panel->status->text(), QStringLiteral("Status: FNVpatch ended with exit code 0; FalloutNV.exe read again"));
        // The report must come from a new reading, since the first one led to the button being
        // shown. With the flag set the button goes away again.
        QVERIFY(world.window->tab_game->report.large_address_aware);
        QVERIFY(world.window->tab_game->report.backup_executable);
        QVERIFY(!panel->patch_button->isVisibleTo(world.window.get()));
    }

    // Changes made while Ozmarel was closed are shown at its start, with the
    // same choices; Apply to All takes one for all.
    void shows_changes_at_start()
    {
        World world({}, false);
        QVERIFY(find_changes(world.game.game_folder)->empty()); // the first look
        // Changed after the first look and before open(), so the window is the first to meet these
        // changes.
        write_file(world.data(QStringLiteral("Made.txt")), "by hand");
        QFile::remove(world.data(QStringLiteral("Deleted.ini")));
        world.open();
        ToolsPanel *panel = world.tools();
        QVERIFY(panel->proton_line->text().startsWith(QStringLiteral("Proton: none (no Steam installation was found)")));
        QVERIFY(!panel->run_button->isEnabled());
        QCOMPARE(panel->changes->heading->text(), QStringLiteral("Changes in the game folder since Ozmarel placed its files"));
        QCOMPARE(world.change_rows(), (QStringList{"Deleted|Data/Deleted.ini|Mod A|Leave it in the game folder",
                                                   "New|Data/Made.txt||Leave it in the game folder"}));
        // Undo means something different for each kind: the new file is deleted and the deleted
        // one is put back.
        panel->changes->all_choice->setCurrentIndex(int(TakeChoice::Undo));
        QTest::mouseClick(panel->changes->apply_all_button, Qt::LeftButton);
        // The whole list is compared, so this is the only question asked: deleting Made.txt needs
        // a yes, restoring Deleted.ini does not.
        QCOMPARE(world.questions, QStringList{QStringLiteral("Undo|Delete 1 new file(s)?\nData/Made.txt")});
        QVERIFY(!QFileInfo::exists(world.data(QStringLiteral("Made.txt"))));
        QCOMPARE(read_file(world.data(QStringLiteral("Deleted.ini"))), QByteArray("Mod A's Deleted"));
        QVERIFY(!panel->changes->isVisibleTo(world.window.get()));
        // Two files: one deleted, one restored.
        QCOMPARE(panel->status->text(), QStringLiteral("Status: Undone: 2 files"));
    }

    // Files changed by hand while another tab shows are found at the start
    // and whenever the window comes back to the front: the status line says
    // so and the Game tab's changes view holds them with their choices. A look
    // that finds nothing not shown before says nothing.
    void tells_of_changes_at_start_and_on_coming_back()
    {
        World world({}, false);
        QVERIFY(find_changes(world.game.game_folder)->empty()); // the first look
        QVERIFY(replace_by_rename(world.data(QStringLiteral("Edited.esp")), plugin_bytes(false) + "edited by hand"));
        world.open(false);
        // Polled, because the look at the start may finish only after open() has returned.
        QTRY_COMPARE(world.window->status->text(),
                     QStringLiteral("Status: 1 file in Data changed since it was placed: see Changes on the Game tab"));
        QCOMPARE(world.window->mods_status->text(), world.window->status->text());
        // The message points to the Game tab but must not switch to it.
        QCOMPARE(world.tabs()->currentWidget(), world.window->tab_mods);
        QCOMPARE(world.tools()->changes->heading->text(), QStringLiteral("Changes in the game folder since Ozmarel placed its files"));
        QCOMPARE(world.change_rows(), QStringList{"Replaced|Data/Edited.esp|Mod A|Keep it in the mod that owned it"});

        // Overwritten so that a repeated message would show up in the comparison below.
        world.window->status->setText(QStringLiteral("Status: Ready"));
        QVERIFY(world.activate());
        QCOMPARE(world.window->status->text(), QStringLiteral("Status: Ready")); // already shown

        QVERIFY(replace_by_rename(world.data(QStringLiteral("Rewritten.esp")), "TES4 rewritten by hand"));
        write_file(world.data(QStringLiteral("Made.txt")), "by hand");
        QVERIFY(world.activate());
        // The count covers all changes still open, not just the latest: Edited.esp from before
        // plus the two made just now gives 3.
        QCOMPARE(world.window->status->text(),
                 QStringLiteral("Status: 3 files in Data changed since they were placed: see Changes on the Game tab"));
        QCOMPARE(world.change_rows(), (QStringList{"Replaced|Data/Edited.esp|Mod A|Keep it in the mod that owned it",
                                                   "New|Data/Made.txt||Leave it in the game folder",
                                                   "Replaced|Data/Rewritten.esp|Mod A|Keep it in the mod that owned it"}));
        world.tabs()->setCurrentWidget(world.window->tab_game);
        // Nothing is chosen by hand, so each row is applied with its default: both plugins go into
        // Mod A and Made.txt stays where it is.
        QTest::mouseClick(world.tools()->changes->apply_button, Qt::LeftButton);
        const auto manifest = manifest_of_row(world.game.game_folder, world.window->mod_list, 0);
        QVERIFY(manifest && manifest.value());
        QCOMPARE(read_file(world.game.game_folder + QLatin1Char('/') + kept_path(manifest.value()->id, "Data/Rewritten.esp")),
                 QByteArray("TES4 rewritten by hand"));
        QVERIFY(find_changes(world.game.game_folder)->empty());
    }

    // With nothing changed, the look at the start and on coming back says nothing.
    void says_nothing_when_nothing_changed()
    {
        World world({}, false);
        world.open(false);
        // Only the folder is wanted; the "x" stands for any file name in it.
        const QDir looks(QFileInfo(data_file(QStringLiteral("tool-changes/x"))).path());
        // Without this wait the checks below could pass simply because the look had not happened
        // yet.
        QTRY_VERIFY(!looks.entryList(QDir::Files).isEmpty()); // the look at the start was taken
        QVERIFY(world.activate());
        QCOMPARE(world.window->status->text(), QStringLiteral("Status: Ready"));
        QVERIFY(world.tools()->changes->shown().empty());
        QVERIFY(!world.tools()->changes->isVisibleTo(world.window.get()));
    }

private:
    // Lives as long as the test object, and its folder is removed with it.
    QTemporaryDir prefix_;
};

OZMAREL_WINDOW_TEST_MAIN(ToolsWindowTest)

} // namespace tst_tools_window

#include "tst_tools_window.moc"
