/*
 * Drives the Saves tab as a user would and reads its widgets, first on its own inside ShownTab and
 * then as a page of the main window. The tests share one setting, three saves with fixed times in
 * a new home, so a row number stands for a known save: 0 is José's, 1 the Fallout 3 one and 2 the
 * Courier's. Message boxes are replaced before they can open, since a real one would wait for an
 * answer. The tab reads the folder when it is shown, which the window tests use by changing pages
 * after a change on disk.
 */
#include "install/mod_switch.h"
#include "mod_manager.h"
#include "mod_switch_actions.h"
#include "saves_tab.h"
#include "support/folder_tree.h"
#include "support/game_setup.h"
#include "support/save_builder.h"
#include "support/window_test_main.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

namespace tst_saves_tab {

using namespace ozmarel;

QString saves_of(const FakeGame &game) { return game_ini_folder(game) + QStringLiteral("/Saves"); }

SaveContent save_of(const QByteArray &name, quint32 level, const QByteArray &location, const QStringList &plugins)
{
    SaveContent content;
    content.player_name = name;
    content.level = level;
    content.location = location;
    content.plugins = plugins;
    // The 64 x 40 picture has the shape of the 256 x 160 one that the tab shows, so scaling leaves
    // no border to account for.
    content.width = 64;
    content.height = 40;
    return content;
}

// Three saves: the newest made without B.esp and with a plugin not installed,
// one from a Fallout 3 game, and one whose plugins are all active.
FakeGame game_with_saves()
{
    const FakeGame game = make_fake_game(fresh_home());
    write_game_ini(game, typical_game_ini());
    // With A.esp active and B.esp not, the newest save differs from the game while the oldest
    // matches it. The tests' marks and tooltips depend on this.
    write_plugins(game, {"FalloutNV.esm|ma|0|", "A.esp|a|1|", "B.esp||2|"});
    // The file's name is UTF-8, where é is two bytes, but the name inside the save is
    // Windows-1252, where it is the single byte 0xE9.
    write_save(saves_of(game), "Save 3 - Jos\xc3\xa9.fos",
               save_of("Jos\xE9", 21, "The Strip", {"FalloutNV.esm", "B.esp", "Gone.esp"}), 1'700'000'300);
    write_file(saves_of(game) + "/Save 3 - Jos\xc3\xa9.nvse", "NVSE");
    SaveContent other_game = save_of("Lone Wanderer", 3, "Megaton", {"Fallout3.esm"});
    other_game.fallout_3 = true;
    write_save(saves_of(game), "Save 2.fos", other_game, 1'700'000'200);
    write_save(saves_of(game), "Save 1.fos", save_of("Courier", 2, "Goodsprings", {"FalloutNV.esm", "A.esp"}),
               1'700'000'100);
    return game;
}

// Owns the tab and keeps the text of the boxes it would open. The handlers capture this, so the
// object has to stay where it was made.
struct ShownTab {
    SavesTab tab;
    QStringList boxes;

    explicit ShownTab(const QString &game_folder)
    {
        // Set before the game folder is given and the tab shown, so a message raised by either is
        // recorded too.
        tab.information = [this](QWidget *, const QString &title, const QString &text) { boxes << title + ": " + text; };
        tab.critical = [this](QWidget *, const QString &title, const QString &text) { boxes << title + ": " + text; };
        tab.resize(800, 560);
        tab.set_game_folder(game_folder);
        tab.show();
    }
    QString cell(int row, int column) const { return tab.saves->topLevelItem(row)->text(column); }
    QString plugin_cell(int row, int column) const { return tab.plugins->topLevelItem(row)->text(column); }
    // Changes the current item, which is what the tab's details, picture and plugin list follow.
    void select(int row) { tab.saves->setCurrentItem(tab.saves->topLevelItem(row)); }
};

class TestSavesTab : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lists_saves_newest_first()
    {
        const FakeGame game = game_with_saves();
        ShownTab shown(game.game_folder);
        QCOMPARE(shown.tab.saves->topLevelItemCount(), 3);
        QCOMPARE(shown.cell(0, 1), QString::fromUtf8("José"));
        QCOMPARE(shown.cell(0, 2), QString("21"));
        QCOMPARE(shown.cell(0, 3), QString("The Strip"));
        // The save holds 001.45.28; the tab drops the leading zeros and uses colons, unlike the
        // summary line of the saves verb.
        QCOMPARE(shown.cell(0, 4), QString("1:45:28"));
        QVERIFY(!shown.cell(0, 5).isEmpty());
        QVERIFY(!shown.cell(0, 0).isEmpty()); // marked: B.esp is inactive, Gone.esp missing
        QCOMPARE(shown.tab.saves->topLevelItem(0)->toolTip(0), QString("Missing: Gone.esp. Inactive: B.esp."));
        // A save that cannot be read has no player's name, so its file name stands in that column
        // and the reason in the location's.
        QCOMPARE(shown.cell(1, 1), QString("Save 2.fos"));
        QCOMPARE(shown.cell(1, 3), QString("unreadable (a Fallout 3 save, not a New Vegas one)"));
        QCOMPARE(shown.cell(2, 1), QString("Courier"));
        QVERIFY(shown.cell(2, 0).isEmpty());
        QCOMPARE(shown.tab.folder_label->text(), "Saves folder: " + saves_of(game));
    }

    void selected_save_shows_its_plugins()
    {
        const FakeGame game = game_with_saves();
        ShownTab shown(game.game_folder);
        // Nothing has been selected by the test: the tab picks the newest save by itself.
        QCOMPARE(shown.tab.saves->currentItem(), shown.tab.saves->topLevelItem(0));
        QVERIFY(!shown.tab.screenshot->pixmap(Qt::ReturnByValue).isNull());
        // Both sides of the 64 x 40 picture are multiplied by 4.
        QCOMPARE(shown.tab.screenshot->pixmap(Qt::ReturnByValue).size(), QSize(256, 160));
        QVERIFY(shown.tab.details->text().contains("NVSE co-save: present"));
        QCOMPARE(shown.tab.plugins->topLevelItemCount(), 3);
        QCOMPARE(shown.plugin_cell(0, 1), QString("FalloutNV.esm"));
        QCOMPARE(shown.plugin_cell(0, 2), QString("active"));
        QCOMPARE(shown.plugin_cell(1, 2), QString("inactive"));
        // Positions count from zero with two digits, so the third plugin is 02. A missing plugin
        // keeps its place in the save's order.
        QCOMPARE(shown.plugin_cell(2, 0), QString("02"));
        QCOMPARE(shown.plugin_cell(2, 2), QString("missing"));
        shown.select(2);
        QVERIFY(shown.tab.details->text().contains("NVSE co-save: missing"));
        QCOMPARE(shown.plugin_cell(1, 2), QString("active"));
        // Moving to an unreadable save has to clear what the one before it showed, leaving no
        // plugins in the list and the button off.
        shown.select(1);
        QVERIFY(shown.tab.details->text().contains("a Fallout 3 save"));
        QVERIFY(!shown.tab.activate_button->isEnabled());
        QCOMPARE(shown.tab.plugins->topLevelItemCount(), 0);
    }

    void activate_names_what_is_not_installed()
    {
        const FakeGame game = game_with_saves();
        ShownTab shown(game.game_folder);
        // Keyboard shortcuts reach the button only in an active window, so the test waits for that
        // before it sends keys.
        QApplication::setActiveWindow(&shown.tab);
        QVERIFY(QTest::qWaitForWindowActive(&shown.tab));
        shown.tab.saves->setFocus();
        QTest::keyClick(shown.tab.saves, Qt::Key_Home);
        QTest::keyClick(&shown.tab, Qt::Key_A, Qt::AltModifier); // the button's mnemonic, pressed shortly after
        // The file may change some time after the key press returns, so the test keeps checking
        // for up to 30 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(read_file(game.plugins_file()), QByteArray("FalloutNV.esm\r\nB.esp\r\n"), 30000);
        QCOMPARE(shown.boxes.size(), 1);
        QVERIFY2(shown.boxes[0].contains("These plugins it names are not installed: Gone.esp."),
                 qPrintable(shown.boxes[0]));
        QCOMPARE(shown.tab.saves->currentItem(), shown.tab.saves->topLevelItem(0)); // still the same save
        QCOMPARE(shown.plugin_cell(1, 2), QString("active"));
        // A.esp is off now, so the oldest save, which matched the game at first, gets a mark of
        // its own.
        QCOMPARE(shown.tab.saves->topLevelItem(2)->toolTip(0), QString("Inactive: A.esp."));
    }

    void reads_again_when_shown()
    {
        const FakeGame game = game_with_saves();
        ShownTab shown(game.game_folder);
        shown.select(2);
        write_save(saves_of(game), "Save 4.fos", save_of("Courier", 30, "Hoover Dam", {"FalloutNV.esm"}),
                   1'700'000'400);
        // Hiding and showing is what makes the tab read the folder again. The new save takes row 0
        // and moves the selected one from row 2 to row 3, so the selection must follow the save
        // and not the row.
        shown.tab.hide();
        shown.tab.show();
        QCOMPARE(shown.tab.saves->topLevelItemCount(), 4);
        QCOMPARE(shown.cell(0, 3), QString("Hoover Dam"));
        QCOMPARE(shown.tab.saves->currentItem(), shown.tab.saves->topLevelItem(3)); // the same save as before
    }

    // "Own saves" beside the profile box: the Saves tab then shows the
    // profile's own folder, and the shared saves again once it is off or
    // another profile is chosen.
    void own_saves_in_the_window()
    {
        const FakeGame game = game_with_saves();
        // The window is given no folder in code, so the settings file has to be in place before it
        // is made.
        QVERIFY(write_file(QDir::homePath() + "/.config/ozmarel.json",
                           "{\"mods\": [], \"fnv_path\": \"" + game.game_folder.toUtf8() + "\"}"));
        QVERIFY(new_profile(game.game_folder, {}, "Other", true).ok());
        ModManager window;
        window.show();
        auto *tabs = qobject_cast<QTabWidget *>(window.centralWidget());
        // The mod switch is used with tab 1 in front, and the Saves tab is opened afterwards, so
        // that it is shown anew and reads the folder then in use.
        tabs->setCurrentIndex(1);
        QTest::mouseClick(window.mod_switch->own_saves_box, Qt::LeftButton);
        QVERIFY(window.mod_switch->own_saves_box->isChecked());
        QCOMPARE(window.mods_status->text(), QString("Status: Profile Default keeps its own saves"));
        tabs->setCurrentIndex(tabs->count() - 1);
        QCOMPARE(window.tab_saves->folder_label->text(), "Saves folder: " + saves_of(game) + "/Ozmarel/Default");
        // The profile's own folder lies inside the shared one and starts out empty; the three
        // shared saves are not listed from there.
        QCOMPARE(window.tab_saves->saves->topLevelItemCount(), 0);
        tabs->setCurrentIndex(1);
        window.mod_switch->switch_to("Other");
        QVERIFY(!window.mod_switch->own_saves_box->isChecked());
        tabs->setCurrentIndex(tabs->count() - 1);
        QCOMPARE(window.tab_saves->saves->topLevelItemCount(), 3);
        tabs->setCurrentIndex(1);
        window.mod_switch->switch_to("Default");
        // The choice belongs to the profile: Other had the box off, and coming back to Default
        // finds it still on.
        QVERIFY(window.mod_switch->own_saves_box->isChecked());
        QTest::mouseClick(window.mod_switch->own_saves_box, Qt::LeftButton);
        QCOMPARE(window.mods_status->text(), QString("Status: Profile Default shares the saves"));
        // Turning the box off leaves Fallout.ini byte for byte as it was before the box was first
        // ticked.
        QCOMPARE(read_file(game_ini_folder(game) + "/Fallout.ini"), typical_game_ini());
        tabs->setCurrentIndex(tabs->count() - 1);
        QCOMPARE(window.tab_saves->saves->topLevelItemCount(), 3);
    }

    // The window's last tab, at the window's first size, kept as a picture.
    void saves_tab_in_the_window()
    {
        const FakeGame game = game_with_saves();
        const QString home = QDir::homePath();
        QVERIFY(write_file(home + "/.config/ozmarel.json",
                           "{\"mods\": [], \"fnv_path\": \"" + game.game_folder.toUtf8() + "\"}"));
        ModManager window;
        // Replaced with a function that does nothing, as a box opened here would halt the test.
        window.tab_saves->information = [](QWidget *, const QString &, const QString &) {};
        auto *tabs = qobject_cast<QTabWidget *>(window.centralWidget());
        QCOMPARE(tabs->tabText(tabs->count() - 1), QString("Saves"));
        window.resize(800, 600);
        window.show();
        tabs->setCurrentIndex(tabs->count() - 1);
        QCOMPARE(window.tab_saves->saves->topLevelItemCount(), 3);
        const QString picture = home + "/saves-tab.png";
        QVERIFY(window.grab().save(picture));
        // The grab is in device pixels, so the size equals the window's 800 x 600 at a scale
        // factor of 1.
        QVERIFY(QImage(picture).size() == QSize(800, 600));
        // Keeps the picture beyond the test's home when the variable names a path. QFile::copy
        // does not overwrite, so a file already there stays as it is.
        if (!qEnvironmentVariableIsEmpty("OZMAREL_KEEP_SCREENSHOT"))
            QFile::copy(picture, qEnvironmentVariable("OZMAREL_KEEP_SCREENSHOT"));
    }
};

OZMAREL_WINDOW_TEST_MAIN(TestSavesTab)

} // namespace tst_saves_tab

#include "tst_saves_tab.moc"
