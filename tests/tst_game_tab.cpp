/*
 * Checks what the game tab says and does for fake games written to disk, first as a lone widget in
 * ShownTab and then inside the real window. Tests read the label texts, the accessible names of
 * the marks and the state of the buttons. The tab reads the disk again when it is shown or told to
 * reload(), so a test that changes files does one of the two before it looks again. Two
 * replaceable functions stand between the tab and the desktop, which lets the Play button be
 * tested without starting Steam.
 */
#include "game/archive_invalidation.h"
#include "fitting_label.h"
#include "game_tab.h"
#include "mod_manager.h"
#include "support/folder_tree.h"
#include "support/game_setup.h"
#include "support/window_test_main.h"

#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QToolTip>

namespace tst_game_tab {

using namespace ozmarel;

// A game ready to play: patched executable, xNVSE 6.3.4 with two plugins, Fallout.ini.
FakeGame ready_game()
{
    // Archive invalidation is left off and FalloutNV_lang.esp is not written, so tests that need
    // either one add it themselves.
    const FakeGame game = make_fake_game(fresh_home());
    write_game_executable(game, true, true);
    write_script_extender(game, "6.3.4");
    write_file(game.data_folder + "/NVSE/Plugins/a.dll", "a");
    write_file(game.data_folder + "/NVSE/Plugins/b.dll", "b");
    // Two entries, which the tab counts as "Active plugins: 2 of at most 255."
    write_plugins(game, {"FalloutNV.esm|ma|0|", "A.esp|a|1|FalloutNV.esm"});
    write_game_ini(game, typical_game_ini());
    return game;
}

// Renames a path under root, given relative to it, to another spelling of it
// (from and to differ in case only, component by component).
bool respell(const QString &root, const QString &from, const QString &to)
{
    // Both paths need the same number of components, because new_parts is indexed by the positions
    // of old_parts.
    const QStringList old_parts = from.split('/');
    const QStringList new_parts = to.split('/');
    QString path = root;
    for (int i = 0; i < old_parts.size(); ++i) {
        // Components spelled alike are passed over. From "Data/NVSE/Plugins" to
        // "Data/nvse/plugins", Data is kept, NVSE is renamed inside Data, and Plugins is then
        // renamed inside Data/nvse.
        if (old_parts[i] != new_parts[i] && !QDir(path).rename(old_parts[i], new_parts[i]))
            return false;
        // The new spelling is appended, since by now the folder carries that name on disk and the
        // next component has to be looked for below it.
        path += '/' + new_parts[i];
    }
    return true;
}

// Holds a tab with its links to the desktop replaced, and shows it at once. The replacements
// capture this, so a ShownTab has to stay where it was built.
struct ShownTab {
    GameTab tab;
    // Links the tab asked to open, in order, recorded in place of being opened.
    QList<QUrl> opened;
    // The answer to whether the desktop opens steam: links. It is looked up at each call, so a
    // test may change it and then reload() the tab.
    bool handler = true;

    explicit ShownTab(const QString &game_folder)
    {
        // Both functions are set before the folder is given and the tab shown, so that no state is
        // worked out from the real desktop.
        tab.steam_links_handled = [this] { return handler; };
        tab.open_url = [this](const QUrl &url) {
            opened << url;
            return true;
        };
        tab.set_game_folder(game_folder);
        tab.show();
    }
    QString line(int row) const { return tab.lines[row]->text(); }
    // The mark's state is read from its accessible name, "good" or "bad", which spares the tests
    // from comparing pictures or colours.
    QString mark(int row) const { return tab.marks[row]->accessibleName(); }
};

// Rows are addressed by number: 0 game folder, 1 INI, 2 invalidation, 3 script extender, 4 plugin
// DLLs, 5 executable, 6 language plugin, 7 active plugins. A row added in between shifts these
// numbers throughout the class.
class TestGameTab : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lists_a_ready_game()
    {
        const FakeGame game = ready_game();
        ShownTab shown(game.game_folder);
        QCOMPARE(shown.line(0), "Game folder: " + game.game_folder + ", with FalloutNV.exe.");
        QCOMPARE(shown.line(1), "Game INI: " + game_ini_folder(game) + "/Fallout.ini.");
        // ready_game() leaves invalidation off, so this row is bad, yet Play stays enabled further
        // down: a bad mark is advice and does not block the game.
        QCOMPARE(shown.mark(2), QString("bad"));
        QVERIFY(shown.line(2).startsWith("Archive invalidation: off.\n"));
        QCOMPARE(shown.line(3), QString("Script extender: 6.3.4 (nvse_loader.exe present, nvse_1_4.dll present, "
                                        "nvse_steam_loader.dll present)."));
        QCOMPARE(shown.line(4), QString("Data/NVSE/Plugins: 2 DLLs."));
        QCOMPARE(shown.line(5), QString("FalloutNV.exe: large address aware, FalloutNV_backup.exe beside it; Steam's "
                                        "start reaches the script extender through the patched executable."));
        QCOMPARE(shown.line(6), QString("FalloutNV_lang.esp: not in Data."));
        QCOMPARE(shown.line(7), QString("Active plugins: 2 of at most 255."));
        // Row 2 is bad here, and the mark of row 4 is not checked.
        for (int row : {0, 1, 3, 5, 6, 7})
            QCOMPARE(shown.mark(row), QString("good"));
        QVERIFY(shown.tab.invalidation_about->text().startsWith("Archive invalidation makes the game show"));
        QVERIFY(shown.tab.play_button->isEnabled());
        QVERIFY(shown.tab.play_reason->text().isEmpty());
    }

    void advises_on_what_is_wrong()
    {
        const FakeGame game = make_fake_game(fresh_home());
        write_game_executable(game, false, false);
        write_script_extender(game, "0.5.1.4");
        // One of the three extender files is gone. The line then reports "incomplete" and not the
        // version; the advice about the old version shows only once the file is back.
        QFile::remove(game.game_folder + "/nvse_steam_loader.dll");
        write_file(game.data_folder + "/FalloutNV_lang.esp", plugin_bytes(false));
        ShownTab shown(game.game_folder);
        QCOMPARE(shown.line(1), "Game INI: not found, because the game has never been started in this prefix (there is no "
                                    + game_ini_folder(game) + "/Fallout.ini).\n"
                                    "Start the game once from Steam, so that it writes its INI files, then come back.");
        QVERIFY(shown.line(3).startsWith("Script extender: incomplete (nvse_loader.exe present, nvse_1_4.dll present, "
                                         "nvse_steam_loader.dll missing).\n"));
        QVERIFY(shown.line(5).endsWith("\nUnder Proton the script extender only loads when Steam's start reaches it: run "
                                       "the 4 GB patcher on FalloutNV.exe, or replace FalloutNVLauncher.exe with a copy of "
                                       "nvse_loader.exe."));
        QVERIFY(shown.line(6).startsWith("FalloutNV_lang.esp: in Data.\nThis translation plugin breaks many mods"));
        for (int row : {1, 2, 3, 5, 6})
            QCOMPARE(shown.mark(row), QString("bad"));

        // The content does not matter here, since a file holding "x" is enough for the loader to
        // count as present.
        write_file(game.game_folder + "/nvse_steam_loader.dll", "x");
        // The second way for Steam's start to reach the extender: the executable stays unpatched,
        // but the launcher is now a copy of nvse_loader.exe.
        QFile::copy(game.game_folder + "/nvse_loader.exe", game.game_folder + "/FalloutNVLauncher.exe");
        shown.tab.reload();
        QVERIFY(shown.line(3).startsWith("Script extender: 0.5.1.4 ("));
        QVERIFY(shown.line(3).contains("\nThis is the old script extender, which most current mods do not work with"));
        QVERIFY(shown.line(5).endsWith("through the launcher, replaced by nvse_loader.exe."));
    }

    // The game under Proton finds its files in any case, and so must the tab.
    void finds_what_it_looks_for_in_any_case_data()
    {
        // "game" starts the path at the game folder, "user" at the user's folder in the Proton
        // prefix.
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("plugins folder") << "game" << "Data/NVSE/Plugins" << "Data/nvse/plugins";
        QTest::newRow("a plugin DLL") << "game" << "Data/NVSE/Plugins/a.dll" << "Data/NVSE/Plugins/A.DLL";
        QTest::newRow("Data itself") << "game" << "Data" << "data";
        QTest::newRow("language plugin") << "game" << "Data/FalloutNV_lang.esp" << "Data/falloutnv_lang.esp";
        QTest::newRow("executable") << "game" << "FalloutNV.exe" << "falloutnv.exe";
        QTest::newRow("its backup") << "game" << "FalloutNV_backup.exe" << "FALLOUTNV_BACKUP.EXE";
        QTest::newRow("extender library") << "game" << "nvse_1_4.dll" << "NVSE_1_4.DLL";
        QTest::newRow("extender loaders") << "game" << "nvse_loader.exe" << "NVSE_Loader.exe";
        QTest::newRow("steam loader") << "game" << "nvse_steam_loader.dll" << "NVSE_Steam_Loader.dll";
        QTest::newRow("launcher") << "game" << "FalloutNVLauncher.exe" << "falloutnvlauncher.exe";
        QTest::newRow("INI folders") << "user" << "Documents/My Games/FalloutNV" << "documents/my games/falloutnv";
        QTest::newRow("INI file") << "user" << "Documents/My Games/FalloutNV/Fallout.ini"
                                  << "Documents/My Games/FalloutNV/FALLOUT.INI";
        QTest::newRow("plugins file folder") << "user" << "AppData/Local/FalloutNV" << "appdata/local/falloutnv";
    }

    void finds_what_it_looks_for_in_any_case()
    {
        QFETCH(QString, root);
        QFETCH(QString, from);
        QFETCH(QString, to);
        const FakeGame game = ready_game();
        // ready_game() writes neither the language plugin nor a launcher. Without them the rows
        // that respell those two would have nothing to rename.
        write_file(game.data_folder + "/FalloutNV_lang.esp", plugin_bytes(false));
        QFile::copy(game.game_folder + "/nvse_loader.exe", game.game_folder + "/FalloutNVLauncher.exe");
        ShownTab shown(game.game_folder);
        // The marks and texts under the usual spelling, as the standard for the second look. They
        // are case-folded because a line may show a path as it is spelled on disk.
        QStringList before;
        for (int row = 0; row < shown.tab.lines.size(); ++row)
            before << shown.mark(row) + ' ' + shown.line(row).toCaseFolded();

        // Proton keeps a game's Windows folders under compatdata, by the game's Steam number;
        // 22380 is also the number in the link that Play opens.
        const QString user = game.library + "/steamapps/compatdata/22380/pfx/drive_c/users/steamuser";
        // The rename itself has to be verified: had it failed, the unchanged files would give
        // unchanged lines and the test would pass without testing anything.
        QVERIFY(respell(root == "game" ? game.game_folder : user, from, to));
        shown.tab.reload();
        for (int row = 0; row < shown.tab.lines.size(); ++row)
            QCOMPARE(shown.mark(row) + ' ' + shown.line(row).toCaseFolded(), before[row]);
    }

    void button_turns_invalidation_on_and_off()
    {
        const FakeGame game = ready_game();
        const QString ini = game_ini_folder(game) + "/Fallout.ini";
        const QByteArray before = read_file(ini);
        ShownTab shown(game.game_folder);
        // The button names what a click will do, which is the opposite of the state that row 2
        // reports.
        QCOMPARE(shown.tab.invalidation_button->text(), QString("Turn Archive Invalidation On"));
        QTest::mouseClick(shown.tab.invalidation_button, Qt::LeftButton);
        QCOMPARE(shown.tab.message->text(), QString("Status: Archive invalidation on"));
        QCOMPARE(shown.line(2), QString("Archive invalidation: on."));
        QCOMPARE(shown.mark(2), QString("good"));
        QCOMPARE(shown.tab.invalidation_button->text(), QString("Turn Archive Invalidation Off"));

        // The launcher rewrites Fallout.ini: the tab reads it again when it is shown.
        write_file(ini, before);
        // Hiding and showing stands for the user leaving the tab and coming back; reload() is left
        // out on purpose, as the showing has to be enough.
        shown.tab.hide();
        shown.tab.show();
        // Only the first line of the text is compared, because the off state has advice below it.
        QCOMPARE(shown.line(2).section('\n', 0, 0), QString("Archive invalidation: off."));
        // Changed behind the tab's back. After the next showing the button has to mean "off", or
        // the click below would not restore the INI.
        QVERIFY(turn_invalidation_on(game.game_folder));
        shown.tab.hide();
        shown.tab.show();

        QTest::mouseClick(shown.tab.invalidation_button, Qt::LeftButton);
        QCOMPARE(shown.tab.message->text(), QString("Status: Archive invalidation off"));
        QCOMPARE(read_file(ini), before);
    }

    // A button that can only fail is disabled, with the reason beside it.
    void button_without_fallout_ini_says_what_to_do()
    {
        const FakeGame game = make_fake_game(fresh_home());
        ShownTab shown(game.game_folder);
        QVERIFY(!shown.tab.invalidation_button->isEnabled());
        QCOMPARE(shown.tab.invalidation_reason->text(),
                 QString("There is no Fallout.ini yet: start the game once from Steam, then turn archive "
                         "invalidation on."));
        // isVisibleTo asks about the label relative to the tab, so the answer does not hang on the
        // state of windows further up.
        QVERIFY(shown.tab.invalidation_reason->isVisibleTo(&shown.tab));
        // A click on a disabled button must do nothing: no status message appears and no archive
        // is written to Data.
        QTest::mouseClick(shown.tab.invalidation_button, Qt::LeftButton);
        QCOMPARE(shown.tab.message->text(), QString());
        QVERIFY(!QFileInfo::exists(game.data_folder + "/" + invalidation_archive_name()));

        // Once the INI exists, a reload has to enable the button and clear the reason, without the
        // tab being built again.
        write_game_ini(game, typical_game_ini());
        shown.tab.reload();
        QVERIFY(shown.tab.invalidation_button->isEnabled());
        QCOMPARE(shown.tab.invalidation_reason->text(), QString());
    }

    void play_asks_steam_or_says_why_not()
    {
        const FakeGame game = ready_game();
        ShownTab shown(game.game_folder);
        QTest::mouseClick(shown.tab.play_button, Qt::LeftButton);
        // Comparing the whole list also shows that one click asks exactly once.
        QCOMPARE(shown.opened, QList<QUrl>{QUrl("steam://rungameid/22380")});
        // The tab asks again on reload, so the button follows a desktop that has lost its Steam
        // handler.
        shown.handler = false;
        shown.tab.reload();
        QVERIFY(!shown.tab.play_button->isEnabled());
        QCOMPARE(shown.tab.play_reason->text(),
                 QString("Play needs Steam: no program on this desktop opens steam: links."));
    }

    // The worst case: every line bad, with a long game folder, in the window at 800x600.
    void every_line_reads_whole_at_800_by_600()
    {
        const QString home = fresh_home();
        const FakeGame game = make_fake_game(home + "/A Steam Library On Another Drive");
        write_game_executable(game, false, false);
        write_script_extender(game, "0.5.1.4");
        QFile::remove(game.game_folder + "/nvse_steam_loader.dll");
        write_file(game.data_folder + "/FalloutNV_lang.esp", plugin_bytes(false));
        // Written before the window is built, because the window takes its game folder from these
        // settings.
        QVERIFY(write_file(home + "/.config/ozmarel.json",
                           "{\"mods\": [], \"fnv_path\": \"" + game.game_folder.toUtf8() + "\"}"));
        ModManager window;
        // Brings up the reason beside Play as well, which is one more text that has to fit.
        window.tab_game->steam_links_handled = [] { return false; };
        auto *tabs = qobject_cast<QTabWidget *>(window.centralWidget());
        window.show();
        window.resize(800, 600);
        tabs->setCurrentIndex(3);
        // Sizes are final only after the window is exposed and the pending layout events have run;
        // measured earlier, the labels could still have their old widths.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        GameTab *tab = window.tab_game;
        // A copy of the list, so the two labels added next do not end up among the tab's own
        // lines.
        QList<QLabel *> labels = tab->lines;
        labels << tab->invalidation_about << tab->play_reason;
        for (QLabel *label : labels) {
            // The cast gives null for a plain QLabel, which could not say whether its text is cut.
            auto *fitting = qobject_cast<FittingLabel *>(label);
            QVERIFY(fitting);
            QVERIFY2(!fitting->is_elided(fitting->contentsRect().width()), qPrintable(label->text()));
            // Wholly in sight, scrolled to where needed, and never wider than the tab.
            QWidget *view = label == tab->play_reason ? static_cast<QWidget *>(tab) : tab->checks_area->viewport();
            // The Play reason lies outside the scroll area and is measured against the tab itself.
            // The other labels are first scrolled into the viewport, with no margin, and measured
            // there.
            if (view != tab)
                tab->checks_area->ensureWidgetVisible(label, 0, 0);
            // mapTo gives the label's corner in the view's own coordinates, which is what
            // view->rect() is in.
            const QRect area(label->mapTo(view, QPoint(0, 0)), label->size());
            QVERIFY2(view->rect().contains(area), qPrintable(label->text()));
            // A wrapped label can be fully inside the view and still be too low for its text;
            // heightForWidth tells how much height the wrapped lines need.
            QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(label->text()));
        }
        // Long texts can raise a window's minimum size and push it wider, in which case the checks
        // above would have measured a larger window.
        QCOMPARE(window.size(), QSize(800, 600));
        // Status and advice each a sentence, the advice on a line of its own, nothing left out.
        for (QLabel *label : tab->lines) {
            const QStringList parts = label->text().split('\n');
            for (const QString &part : parts)
                QVERIFY2(part.endsWith('.'), qPrintable(part));
            const QStringList shown = qobject_cast<FittingLabel *>(label)->shown_lines(label->contentsRect().width());
            // Wrapping drops the space at each break, so "one two" split in two joins as "onetwo".
            // With the spaces removed from both sides, a difference means lost text.
            QCOMPARE(shown.join(QString()).remove(' '), parts.join(QString()).remove(' '));
            // The first 20 characters of the advice have to begin a displayed line, or the advice
            // would be running on behind the status.
            if (parts.size() > 1)
                QVERIFY2(std::any_of(shown.begin(), shown.end(),
                                     [&](const QString &line) { return line.startsWith(parts.last().left(20)); }),
                         qPrintable(shown.join('|')));
        }
        QVERIFY(tab->lines[5]->text().startsWith("FalloutNV.exe: not large address aware, no FalloutNV_backup.exe "
                                                 "beside it; Steam's start does not reach the script extender.\n"));

        // A text cut short shows whole in a tooltip that wraps within the window.
        const QString long_text = "Status: Error - " + QString("a long reason ").repeated(60) + "end";
        tab->message->setText(long_text);
        QCoreApplication::processEvents();
        QCOMPARE(tab->message->toolTip(), long_text);
        // The tooltip event is sent by hand, so the test needs no hovering pointer and none of the
        // usual delay.
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), tab->message->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(tab->message, &help);
        QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 30000);
        QCOMPARE(QToolTip::text(), wrapping_tooltip(long_text));
        // Qt shows tooltips in a private class that cannot be named in a cast, so it is found by
        // class name among the top-level widgets and then used as the QLabel it derives from.
        QLabel *tip = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (widget->inherits("QTipLabel") && widget->isVisible())
                tip = qobject_cast<QLabel *>(widget);
        QVERIFY(tip);
        QVERIFY(tip->wordWrap());
        QVERIFY2(tip->width() <= 800, qPrintable(QString::number(tip->width())));
        // The tooltip is a window of its own and would otherwise stay up into the next test.
        QToolTip::hideText();
    }

    void is_the_windows_fourth_tab()
    {
        const FakeGame game = ready_game();
        QVERIFY(write_file(fresh_home() + "/.config/ozmarel.json",
                           "{\"mods\": [], \"fnv_path\": \"" + game.game_folder.toUtf8() + "\"}"));
        ModManager window;
        // Set before the window is shown, so the tab does not depend on which programs the desktop
        // has.
        window.tab_game->steam_links_handled = [] { return false; };
        auto *tabs = qobject_cast<QTabWidget *>(window.centralWidget());
        // The number of tabs and the index are both fixed here, because other tests pick the Game
        // tab by index 3.
        QCOMPARE(tabs->count(), 6);
        QCOMPARE(tabs->tabText(3), QString("Game"));
        window.show();
        tabs->setCurrentIndex(3);
        // Shows that the folder travels from the settings file through the window into its tab,
        // where set_game_folder() is not called by the test.
        QCOMPARE(window.tab_game->lines[0]->text(), "Game folder: " + game.game_folder + ", with FalloutNV.exe.");
    }
};

OZMAREL_WINDOW_TEST_MAIN(TestGameTab)

} // namespace tst_game_tab

#include "tst_game_tab.moc"
