/*
 * Drives the real mod manager window in a throwaway home folder and checks what uninstalling a
 * mod, listing its files or removing its line does to the dialogs, the settings file and the game
 * folder. A window test first builds the home and then a Harness, because the window loads the
 * settings as it is constructed. The harness swaps the window's prompts for recorders, so no modal
 * dialog waits for a user, and installs archives through the window's own input field and button.
 * The tests then compare the recorded texts, the mod list and the folder tree with what they
 * expect.
 */
#include "game/bsa_file.h"
#include "mod_files_dialog.h"
#include "mod_manager.h"
#include "uninstall_actions.h"
#include "support/folder_tree.h"
#include "support/window_test_main.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTabWidget>
#include <QTimer>

#include <memory>

namespace tst_uninstall_window {

using namespace ozmarel;

// The state a complete uninstall must bring back. A key ending in a slash is a folder and has no
// content. The vanilla sky.dds is here so that A.zip has a game file to overwrite, which makes the
// uninstall restore something and not just delete.
const FolderTree kBase{{"FalloutNV.exe", "game exe"},
                       {"Data/", {}},
                       {"Data/FalloutNV.esm", "vanilla esm"},
                       {"Data/textures/", {}},
                       {"Data/textures/sky.dds", "vanilla sky"}};

// Worked out on each call and not kept in a constant, because home_with_game() calls fresh_home()
// first and the path has to follow the home of the running test.
QString config_path()
{
    return QDir::homePath() + QStringLiteral("/.config/ozmarel.json");
}

// A home whose settings name a game folder of kBase, with A.zip (over a game
// file) and B.zip (over one of A's files) beside it; returns the game folder.
QString home_with_game(const QString &mods_json = QStringLiteral("[]"))
{
    // Must come first: the game folder, both archives and the settings below are all placed under
    // QDir::homePath().
    fresh_home();
    const QString game = QDir::homePath() + QStringLiteral("/Games/FNV");
    // Entries whose key ends in a slash become folders, the others files holding the entry's
    // value.
    for (auto it = kBase.cbegin(); it != kBase.cend(); ++it)
        it.key().endsWith(QLatin1Char('/')) ? QDir().mkpath(game + QLatin1Char('/') + it.key())
                                            : write_file(game + QLatin1Char('/') + it.key(), it.value());
    // Each of the three files meets a different fate once B is installed too: A.esp belongs to A
    // alone and is removed, sky.dds covers a game file and is restored, rock.nif is overwritten by
    // B and stays.
    write_zip(QDir::homePath() + QStringLiteral("/A.zip"),
              {{"A.esp", "A plugin"}, {"textures/sky.dds", "A sky"}, {"meshes/rock.nif", "A rock"}});
    write_zip(QDir::homePath() + QStringLiteral("/B.zip"), {{"B.esp", "B plugin"}, {"meshes/rock.nif", "B rock"}});
    // The two-argument arg() fills both places in one pass, so a percent sign in mods_json is not
    // taken for a placeholder. The text goes in as it is, so mods_json has to be a valid JSON
    // array.
    write_file(config_path(), QStringLiteral("{\"mods\": %1, \"fnv_path\": \"%2\"}").arg(mods_json, game).toUtf8());
    return game;
}

// Takes the tree by value, so kBase itself stays unchanged. The meshes folder needs an entry of
// its own because the compared trees list folders as well as files.
FolderTree with_b(FolderTree tree)
{
    tree.insert("Data/B.esp", "B plugin");
    tree.insert("Data/meshes/", {});
    tree.insert("Data/meshes/rock.nif", "B rock");
    return tree;
}

// A window whose dialogs the test answers and records.
struct Harness {
    std::unique_ptr<ModManager> window = std::make_unique<ModManager>();
    // Looked up in the window, so it has to be declared after it: members are initialised in the
    // order of their declaration. The window's object tree owns the object, the harness merely
    // points to it.
    UninstallActions *actions = window->findChild<UninstallActions *>();
    QStringList boxes;     // "Title|Text"
    QStringList questions; // "Title|Text"
    QStringList tables;    // "Title|column,column|cell,cell;cell,cell"
    bool confirm_answer = true;

    // The recorders capture this, so a Harness has to stay where it was made; moved elsewhere, it
    // would leave the prompts writing to the old object.
    Harness()
    {
        UserPrompts &p = window->prompts;
        // Reads confirm_answer when the question comes and not when the prompt is set, so a test
        // can install first and change the answer afterwards.
        p.confirm = [this](QWidget *, const QString &title, const QString &text) {
            questions << title + QLatin1Char('|') + text;
            return confirm_answer;
        };
        p.information = [this](QWidget *, const QString &title, const QString &text) {
            boxes << title + QLatin1Char('|') + text;
        };
        // Errors and plain notices share one list, in the order they appear. The title in front
        // tells them apart, as in "Error|Failed to uninstall Old: ...".
        p.critical = p.information;
        // Answers at once and records nothing, so an install that asks cannot hold up the test.
        p.reinstall = [](QWidget *, const QString &) { return ReinstallAnswer::Beside; };
        p.table = [this](QWidget *parent, const QString &title, const QStringList &columns,
                         const QList<QStringList> &rows) {
            // Ends the whole test program. A QVERIFY here would just return from the lambda, and
            // the window would carry on as if the table had been shown.
            if (parent != window.get())
                qFatal("a table was opened without the window as its parent");
            QStringList cells;
            for (const QStringList &row : rows)
                cells << row.join(QLatin1Char(','));
            // Cells are joined by commas and rows by semicolons, so the rows {a, b} and {c, d}
            // become "a,b;c,d". An empty last cell leaves a trailing comma, which the expected
            // texts further down contain.
            tables << title + QLatin1Char('|') + columns.join(QLatin1Char(',')) + QLatin1Char('|')
                          + cells.join(QLatin1Char(';'));
        };
    }

    // Goes the way a user would: fills in the path and clicks the button found by its label.
    // Callers look at the result straight away, so the installation has to be finished when
    // click() returns.
    void install(const QString &name)
    {
        window->input->setText(QDir::homePath() + QLatin1Char('/') + name);
        for (QPushButton *button : window->findChildren<QPushButton *>())
            if (button->text() == QStringLiteral("Install Mod"))
                button->click();
        // Drops the messages of the installation, so that a test comparing boxes sees just what
        // its own action opened. Questions, tables and the status text are left alone.
        boxes.clear();
    }

    // Reads the window's records, not the lines of the list widget. Tests that care about both
    // check the widget's count separately.
    QStringList names() const
    {
        QStringList result;
        for (const ModRecord &record : window->mod_list)
            result << record.name();
        return result;
    }

    // Gives a null pointer for a row outside the list, so a test must know that the line exists
    // before using it.
    QListWidgetItem *line(int row) const { return window->mod_list_widget->item(row); }

    // Picks an entry of the line's context menu, as a right click would offer it.
    QAction *menu_entry(int row, const QString &text)
    {
        // The menu is kept in a member so that the returned action outlives this call. The next
        // call destroys it, so don't use an action from an earlier call after asking for another
        // one.
        menu_.reset(actions->menu_for_row(row));
        for (QAction *action : menu_->actions())
            if (action->text() == text)
                return action;
        // Also serves as the end of the function: qFatal() does not return, so no value is needed
        // here.
        qFatal("no menu entry %s", qPrintable(text));
    }

private:
    std::unique_ptr<QMenu> menu_;
};

// The label ends in the single ellipsis character, not in three dots. Buttons and menu entries are
// compared with it exactly, so a label spelt with dots would not be found.
const QString kUninstall = QStringLiteral("Uninstall\u2026");
const QString kFiles = QStringLiteral("Files\u2026");

// Qt Test calls the private slots by itself. Each test that opens a window makes its own home and
// harness, so none depends on what an earlier one left behind.
class UninstallWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Uninstalls the earlier mod while the later one is still there, the harder order: rock.nif is
    // in A's list, but its content is B's by now and must survive. With one file removed, one
    // restored and one kept, the question shows each count once.
    void context_menu_uninstalls_after_asking()
    {
        const QString game = home_with_game();
        Harness h;
        h.install(QStringLiteral("A.zip"));
        h.install(QStringLiteral("B.zip"));
        QAction *uninstall = h.menu_entry(0, kUninstall);
        QVERIFY(uninstall->isEnabled());
        QVERIFY(h.menu_entry(0, kFiles)->isEnabled());
        h.menu_entry(0, kUninstall)->trigger();

        QCOMPARE(h.questions.size(), 1);
        QCOMPARE(h.questions[0],
                 QStringLiteral("Uninstall Mod|Uninstall A.zip?\n\n1 file removed, 1 file restored from the backup, "
                                "1 file kept because it changed since the installation or a later mod overwrote "
                                "it.\n\nKept:\nData/meshes/rock.nif (overwritten by B.zip)"));
        QCOMPARE(h.window->status->text(), QStringLiteral("Status: Uninstalled A.zip"));
        QCOMPARE(h.names(), QStringList{"B.zip"});
        QCOMPARE(h.window->mod_list_widget->count(), 1);
        QVERIFY(!read_file(config_path()).contains("A.zip"));
        // A's plugin is gone and the vanilla sky.dds is back, while B's two files stand untouched.
        QCOMPARE(game_files(game), with_b(kBase));
        // Only files changed since are worth a box; these were another mod's.
        QCOMPARE(h.boxes, QStringList{"Uninstalled|A.zip is uninstalled. This file was kept:\n"
                                      "Data/meshes/rock.nif (overwritten by B.zip)"});

        // A's line has left the list, so row 0 is B now.
        h.menu_entry(0, kUninstall)->trigger();
        QCOMPARE(h.window->status->text(), QStringLiteral("Status: Uninstalled B.zip"));
        // folder_tree() sees the .ozmarel folder too, as the double-click test shows, so equality
        // with kBase means that the last uninstall clears away the bookkeeping along with the mod
        // files.
        QCOMPARE(folder_tree(game), kBase);
    }

    // The buttons under the list do what the menu does, for the selected line;
    // the tab itself shows what came of it.
    void buttons_under_the_list()
    {
        const QString game = home_with_game();
        Harness h;
        h.install(QStringLiteral("A.zip"));
        h.install(QStringLiteral("B.zip"));
        QPushButton *uninstall = h.actions->uninstall_button;
        QPushButton *files = h.actions->files_button;
        QCOMPARE(uninstall->text(), kUninstall);
        QCOMPARE(files->text(), kFiles);
        // Installing selects no line, so the buttons start out disabled, even with two mods in the
        // list.
        QVERIFY(!uninstall->isEnabled());
        QVERIFY(!files->isEnabled());
        h.window->mod_list_widget->setCurrentRow(1);
        QVERIFY(uninstall->isEnabled());
        QVERIFY(files->isEnabled());
        // The tooltip is where a disabled button gives its reason, so it has to be empty once the
        // button can be used.
        QCOMPARE(uninstall->toolTip(), QString());
        files->click();
        QCOMPARE(h.tables.size(), 1);
        QVERIFY(h.tables[0].startsWith(QStringLiteral("Files of B.zip|")));
        uninstall->click();
        QCOMPARE(h.questions.size(), 1);
        QVERIFY(h.questions[0].startsWith(QStringLiteral("Uninstall Mod|Uninstall B.zip?")));
        QCOMPARE(h.names(), QStringList{"A.zip"});
        // The tab with the list has a status line of its own, apart from window->status on the tab
        // where mods are installed.
        QCOMPARE(h.window->mods_status->text(), QStringLiteral("Status: Uninstalled B.zip"));
        QVERIFY(!uninstall->isEnabled()); // nothing is selected any more
        QCOMPARE(folder_tree(game).contains(QStringLiteral("Data/B.esp")), false);
    }

    // A game folder without the game: the reason says so, and gives no advice
    // that would lose the record.
    void a_wrong_game_folder_is_named_as_the_reason()
    {
        home_with_game();
        Harness h;
        h.install(QStringLiteral("A.zip"));
        const QString elsewhere = QDir::homePath() + QStringLiteral("/Elsewhere");
        QDir().mkpath(elsewhere);
        // Change Path asks for the folder through this prompt. The answer is a folder that exists
        // but lacks the game's exe, so it is the missing game that counts and not a missing
        // folder.
        h.window->prompts.existing_folder = [&](QWidget *, const QString &, const QString &) { return elsewhere; };
        for (QPushButton *button : h.window->findChildren<QPushButton *>())
            if (button->text() == QStringLiteral("Change Path"))
                button->click();
        QVERIFY(h.window->status->text().startsWith(QStringLiteral("Status: No FalloutNV.exe in ") + elsewhere));
        h.window->mod_list_widget->setCurrentRow(0);
        const QString reason = h.actions->uninstall_button->toolTip();
        QVERIFY(!h.actions->uninstall_button->isEnabled());
        QCOMPARE(reason, QStringLiteral("A.zip cannot be uninstalled from here: the game folder holds no FalloutNV.exe, "
                                        "so it is probably not the folder A.zip was installed into. Choose the game's "
                                        "folder with Change Path on the Install Mods tab"));
        QCOMPARE(h.menu_entry(0, kUninstall)->toolTip(), reason);
        // A double click on a line takes the mod off the list and leaves its files, so suggesting
        // it here would cost the user the record that a later uninstall from the right folder
        // needs.
        QVERIFY(!reason.contains(QStringLiteral("double-click"), Qt::CaseInsensitive));
    }

    // Both snapshots are taken after the installation and before the question. The folder tree
    // takes in the manifest and backups, and the settings are compared byte for byte, so even a
    // rewrite with other content would show.
    void answering_no_changes_nothing()
    {
        const QString game = home_with_game();
        Harness h;
        h.install(QStringLiteral("A.zip"));
        const FolderTree before = folder_tree(game);
        const QByteArray settings = read_file(config_path());
        h.confirm_answer = false;
        h.menu_entry(0, kUninstall)->trigger();
        QCOMPARE(h.questions.size(), 1);
        QCOMPARE(folder_tree(game), before);
        QCOMPARE(read_file(config_path()), settings);
        QCOMPARE(h.names(), QStringList{"A.zip"});
    }

    void delete_key_uninstalls_the_selected_line()
    {
        const QString game = home_with_game();
        Harness h;
        h.install(QStringLiteral("A.zip"));
        // The list has to be on the visible tab, since a hidden widget cannot take the keyboard
        // focus.
        qobject_cast<QTabWidget *>(h.window->centralWidget())->setCurrentWidget(h.window->tab_mods);
        h.window->show();
        QApplication::setActiveWindow(h.window.get());
        // The focus set below takes effect in an active window, so the test waits for the window
        // system to make it one before pressing keys.
        QVERIFY(QTest::qWaitForWindowActive(h.window.get()));
        QListWidget *list = h.window->mod_list_widget;
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Delete);
        QVERIFY(h.questions.isEmpty()); // no line selected yet
        list->setCurrentRow(0);
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(h.questions.size(), 1);
        QCOMPARE(h.window->status->text(), QStringLiteral("Status: Uninstalled A.zip"));
        QCOMPARE(folder_tree(game), kBase);
    }

    void right_click_opens_the_menu_of_that_line()
    {
        home_with_game();
        Harness h;
        h.install(QStringLiteral("A.zip"));
        h.install(QStringLiteral("B.zip"));
        qobject_cast<QTabWidget *>(h.window->centralWidget())->setCurrentWidget(h.window->tab_mods);
        h.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
        QListWidget *list = h.window->mod_list_widget;
        QStringList shown;
        // Queued before the menu is asked for, because an open menu runs its own event loop and
        // holds up the line that opened it. The timer fires inside that loop, notes the entries
        // and closes the menu. If no menu is open by then, shown stays empty and the comparison
        // below fails.
        QTimer::singleShot(0, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction *action : menu->actions())
                shown << action->text();
            menu->close();
        });
        // Sends the signal itself instead of a mouse event, with the middle of the second line as
        // the position, so the slot has to work out the line from the point.
        Q_EMIT list->customContextMenuRequested(list->visualItemRect(h.line(1)).center());
        // Compares the first two entries and leaves room for others after them.
        QCOMPARE(shown.mid(0, 2), (QStringList{kUninstall, kFiles}));
        // The right click also moves the selection to the line, so the buttons under the list
        // refer to the same mod as the menu.
        QCOMPARE(list->currentRow(), 1);
        QVERIFY(h.questions.isEmpty());
    }

    void older_records_cannot_be_uninstalled()
    {
        // The record goes straight into the settings, with no installation behind it, so the game
        // folder has no manifest for it.
        const QString game = home_with_game(
            QStringLiteral("[{\"name\": \"Old\", \"file\": \"/m/Old.zip\", \"date\": \"2020-01-01 10:00\"}]"));
        // A file that might be the old mod's. Nothing ties it to the record, so it must still be
        // there at the end.
        write_file(game + QStringLiteral("/Data/old.esp"), "old");
        Harness h;
        const QString reason = QStringLiteral("Old cannot be uninstalled: this game folder holds no list of its files. "
                                              "It was installed before Ozmarel kept a list of each installation's "
                                              "files, or into another game folder");
        QAction *uninstall = h.menu_entry(0, kUninstall);
        QVERIFY(!uninstall->isEnabled());
        QCOMPARE(uninstall->toolTip(), reason);
        QVERIFY(!h.menu_entry(0, kFiles)->isEnabled());
        // The line's own tooltip speaks of switching the mod off, which needs the same missing
        // list, so its wording differs from the reason on the buttons.
        QCOMPARE(h.line(0)->toolTip(),
                 QStringLiteral("Old cannot be switched off: this game folder holds no list of its files"));
        // The buttons under the list say the same once the line is selected.
        QVERIFY(!h.actions->uninstall_button->isEnabled());
        QCOMPARE(h.actions->uninstall_button->toolTip(), QStringLiteral("Select a mod in the list first"));
        h.window->mod_list_widget->setCurrentRow(0);
        QVERIFY(!h.actions->uninstall_button->isEnabled());
        QCOMPARE(h.actions->uninstall_button->toolTip(), reason);
        QCOMPARE(h.actions->files_button->toolTip(), reason);

        // Goes past the disabled button and menu entry, so the method has to refuse by itself, and
        // has to do so before it asks the user anything.
        h.actions->uninstall_row(0); // as the Delete key would
        QCOMPARE(h.window->status->text(), QStringLiteral("Status: Error - ") + reason);
        QCOMPARE(h.boxes, QStringList{QStringLiteral("Error|Failed to uninstall Old: ") + reason});
        QVERIFY(h.questions.isEmpty());
        QCOMPARE(h.names(), QStringList{"Old"});
        QCOMPARE(read_file(game + QStringLiteral("/Data/old.esp")), QByteArray("old"));
    }

    void lines_tell_who_overwrote_whom()
    {
        home_with_game();
        {
            // This window is closed at the end of the block, so the second one knows the two mods
            // just from the settings and the game folder.
            Harness h;
            h.install(QStringLiteral("A.zip"));
            h.install(QStringLiteral("B.zip"));
        }
        Harness h; // marks come with the list as it loads, too
        // A has three files, of which B replaced rock.nif, and A itself replaced the vanilla
        // sky.dds. B has two files, none of them replaced, and counts A's rock.nif as the file
        // that stood there before.
        QCOMPARE(h.line(0)->toolTip(),
                 QStringLiteral("Later mods overwrote 1 of its 3 files; it overwrote 1 file that stood there before it."));
        // The icon and the different text colour mark a mod that lost a file. B lost none and has
        // no icon.
        QVERIFY(!h.line(0)->icon().isNull());
        QVERIFY(h.line(0)->foreground() != h.line(1)->foreground());
        QCOMPARE(h.line(1)->toolTip(),
                 QStringLiteral("Later mods overwrote 0 of its 2 files; it overwrote 1 file that stood there before it."));
        QVERIFY(h.line(1)->icon().isNull());
    }

    void files_lists_each_file_and_the_mod_that_won()
    {
        const QString game = home_with_game();
        Harness h;
        h.install(QStringLiteral("A.zip"));
        h.install(QStringLiteral("B.zip"));
        // Gives A one file in each state: A.esp edited by hand, rock.nif replaced by B, sky.dds as
        // installed.
        write_file(game + QStringLiteral("/Data/A.esp"), "edited");
        h.menu_entry(0, kFiles)->trigger();
        // The last column is empty in all three rows, hence the comma at the end of each.
        QCOMPARE(h.tables, QStringList{"Files of A.zip|File in the game folder,Now,Losing mods|"
                                       "Data/A.esp,Changed since the installation,;"
                                       "Data/meshes/rock.nif,Replaced by a later mod: B.zip,;"
                                       "Data/textures/sky.dds,As this mod installed it,"});

        // The harness records tables instead of opening them, so the dialog itself is built
        // directly here.
        ModFilesDialog dialog(h.window.get(), QStringLiteral("Files of A.zip"), {"File", "State"},
                              {{"Data/A.esp", "own"}, {"Data/meshes/rock.nif", "overwritten by B.zip"}});
        QCOMPARE(dialog.table()->rowCount(), 2);
        QCOMPARE(dialog.table()->item(1, 1)->text(), QStringLiteral("overwritten by B.zip"));
    }

    // Archives count as the game loads them: without archive invalidation the
    // game's archive hides A's loose sky.dds, which the line and Files… say,
    // pointing at the Game tab; C's own archive lists its files "(in NAME.bsa)".
    void archives_in_the_lines_and_files()
    {
        const QString game = home_with_game();
        // Holds the same path as A's loose sky.dds, so the two copies compete for one place. It is
        // written before the window is made and belongs to the game, not to a mod.
        write_file(game + "/Data/Fallout - Textures.bsa", bsa_bytes({{"textures", {{"sky.dds", "vanilla sky"}}}}));
        // FalloutNV.esm is always active, so the game loads the archives named after it.
        write_zip(QDir::homePath() + "/C.zip", {{"FalloutNV - C.bsa", bsa_bytes({{"meshes", {{"c.nif", "c"}}}})}});
        Harness h;
        h.install(QStringLiteral("A.zip"));
        h.install(QStringLiteral("C.zip"));
        // No later mod touched A's three files, yet one of them has no effect: the archive's
        // sky.dds is shown in place of the loose one. That alone is enough for the line to get its
        // icon.
        QCOMPARE(h.line(0)->toolTip(),
                 QStringLiteral("Later mods overwrote 0 of its 3 files; it overwrote 1 file that stood there before it. "
                                "Archive invalidation is off, so the game shows the archives' copies of 1 of its loose "
                                "files: turn it on on the Game tab."));
        QVERIFY(!h.line(0)->icon().isNull());
        // Two counts for C: the one file it put into the game folder is the archive, and the one
        // file inside that archive is counted on its own.
        QCOMPARE(h.line(1)->toolTip(),
                 QStringLiteral("Later mods overwrote 0 of its 1 file; it overwrote 0 files that stood there before it. "
                                "Later archives and loose files replace 0 of the 1 file in its archives."));
        QVERIFY(h.line(1)->icon().isNull());
        h.actions->show_files(0);
        h.actions->show_files(1);
        QCOMPARE(h.tables.size(), 2);
        QVERIFY2(h.tables[0].contains("Data/textures/sky.dds,Not shown: archive invalidation is off, so the game shows "
                                      "the copy in Fallout - Textures.bsa (turn it on on the Game tab),"),
                 qPrintable(h.tables[0]));
        QVERIFY2(h.tables[1].endsWith("Data/FalloutNV - C.bsa,As this mod installed it,;"
                                      "Data/meshes/c.nif (in FalloutNV - C.bsa),As this mod installed it,"),
                 qPrintable(h.tables[1]));
        // What changed outside meanwhile shows when the tab comes back.
        auto *tabs = h.window->findChild<QTabWidget *>();
        // Leaves the tab with the list and comes back to it, with the archive deleted in between.
        // Returning has to work out the marks anew, or the line would still warn of an archive
        // that is gone.
        h.window->show();
        tabs->setCurrentWidget(h.window->tab_mods);
        tabs->setCurrentWidget(h.window->tab_install);
        QCoreApplication::processEvents(); // the user takes a moment between two clicks
        QVERIFY(QFile::remove(game + "/Data/Fallout - Textures.bsa"));
        tabs->setCurrentWidget(h.window->tab_mods);
        QCOMPARE(h.line(0)->toolTip(),
                 QStringLiteral("Later mods overwrote 0 of its 3 files; it overwrote 1 file that stood there before it."));
        QVERIFY(h.line(0)->icon().isNull());
    }

    // Long paths and long states are shown whole: every column is wide enough
    // for its longest text, and every cell's tooltip holds its whole text.
    void files_dialog_shows_whole_texts()
    {
        // The folder name has 24 characters, so six of them with the start and the file name make
        // a path of 169 characters, far longer than a column gets by default.
        const QString path = QStringLiteral("Data/textures/") + QString(QStringLiteral("a very long folder name/")).repeated(6)
                             + QStringLiteral("texture.dds");
        const QString state = QStringLiteral("Replaced by a later mod: A Mod With A Really Quite Long Name 1.2.3");
        ModFilesDialog dialog(nullptr, QStringLiteral("Files of A.zip"), {"File", "Now", "Losing mods"},
                              {{path, state, "B.zip, C.zip"}, {"Data/A.esp", "As this mod installed it", ""}});
        // Shown before anything is measured, so that the widths are those of a laid-out table.
        dialog.show();
        QTableWidget *table = dialog.table();
        const QFontMetrics metrics(table->font());
        for (int row = 0; row < table->rowCount(); ++row)
            for (int column = 0; column < table->columnCount(); ++column) {
                const QTableWidgetItem *item = table->item(row, column);
                QCOMPARE(item->toolTip(), item->text());
                // Compares pixels with pixels: the column's width with the width of the text in
                // the table's own font.
                QVERIFY2(table->columnWidth(column) >= metrics.horizontalAdvance(item->text()),
                         qPrintable(item->text()));
            }
        QVERIFY(dialog.width() >= 700);
    }

    void changed_files_are_kept_and_listed()
    {
        const QString game = home_with_game();
        Harness h;
        h.install(QStringLiteral("A.zip"));
        write_file(game + QStringLiteral("/Data/A.esp"), "edited");
        h.menu_entry(0, kUninstall)->trigger();
        QCOMPARE(h.window->status->text(), QStringLiteral("Status: Uninstalled A.zip"));
        QCOMPARE(h.boxes, QStringList{"Uninstalled|A.zip is uninstalled. This file was kept:\n"
                                      "Data/A.esp (changed since the installation)"});
        // The edited plugin is all that may differ from the untouched game: sky.dds is restored,
        // and rock.nif has gone together with the meshes folder made for it.
        FolderTree expected = kBase;
        expected.insert("Data/A.esp", "edited");
        QCOMPARE(folder_tree(game), expected);
    }

    void plugins_removed_reach_the_seam()
    {
        home_with_game();
        Harness h;
        QStringList removed;
        // Appends instead of assigning, so a second call would show as an extra name. What arrives
        // is the bare plugin name, without the Data folder and without A's other two files.
        h.actions->plugins_removed = [&](const QStringList &names) { removed << names; };
        h.install(QStringLiteral("A.zip"));
        h.menu_entry(0, kUninstall)->trigger();
        QCOMPARE(removed, QStringList{"A.esp"});
    }

    void failed_uninstall_says_why_and_the_next_finishes()
    {
        const QString game = home_with_game();
        Harness h;
        h.install(QStringLiteral("A.zip"));
        const QByteArray settings = read_file(config_path());
        QFile::remove(config_path());
        // A folder now stands where the settings file belongs, so saving the changed list must
        // fail. The original content was read beforehand, to be put back for the second attempt.
        QDir().mkpath(config_path());
        h.menu_entry(0, kUninstall)->trigger();
        QVERIFY2(h.window->status->text().startsWith(QStringLiteral("Status: Error - ")),
                 qPrintable(h.window->status->text()));
        QCOMPARE(h.boxes.size(), 1);
        QVERIFY(h.boxes[0].startsWith(QStringLiteral("Error|Failed to uninstall A.zip: ")));
        // The mod keeps its record and its line although the uninstall had begun, as otherwise
        // there would be nothing left to start the second attempt from.
        QCOMPARE(h.names(), QStringList{"A.zip"});
        QCOMPARE(h.window->mod_list_widget->count(), 1);

        QDir(config_path()).removeRecursively();
        write_file(config_path(), settings);
        h.menu_entry(0, kUninstall)->trigger();
        // The first attempt asked its question too, so the last one is meant. Its wording shows
        // that the unfinished uninstall was remembered and is not treated as a new one.
        QVERIFY(h.questions.last().startsWith(QStringLiteral("Uninstall Mod|Uninstalling A.zip was interrupted. Finish it?")));
        QCOMPARE(h.window->status->text(), QStringLiteral("Status: Uninstalled A.zip"));
        QCOMPARE(folder_tree(game), kBase);
    }

    // Double-click removal is what it always was: the list only. The manifest
    // and the backups stay in the game folder with every file.
    void double_click_removal_keeps_manifest_and_backups()
    {
        const QString game = home_with_game();
        Harness h;
        h.install(QStringLiteral("A.zip"));
        const FolderTree before = folder_tree(game);
        QVERIFY(before.contains(QStringLiteral(".ozmarel/installs/")));
        // Sends the signal itself instead of clicking twice, so the window need not be shown.
        Q_EMIT h.window->mod_list_widget->itemDoubleClicked(h.line(0));
        QCOMPARE(h.questions, QStringList{"Remove Mod|Remove A.zip from list? (This won't delete files)"});
        QCOMPARE(h.window->status->text(), QStringLiteral("Status: Removed A.zip from list"));
        QVERIFY(h.names().isEmpty());
        QCOMPARE(folder_tree(game), before);
    }
};

// Stands inside the namespace so that it can name the class without a qualifier; the moc output is
// included after the namespace has been closed.
OZMAREL_WINDOW_TEST_MAIN(UninstallWindowTest)

} // namespace tst_uninstall_window

#include "tst_uninstall_window.moc"
