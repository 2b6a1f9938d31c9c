/*
 * Runs the plugins tab against a small game folder written to disk, then checks both what its
 * model shows and what the tab has written back. A test builds the folder first, passes its path
 * to set_game_folder, and then acts through model calls, button clicks or key presses. Questions,
 * file choosers and message boxes go through function members of the tab, which the tests replace
 * with lambdas before the step that would open them. After a change the shown rows, the message
 * label and the bytes of the written files are compared, since the three have to agree.
 */
#include "game/load_order_actions.h"
#include "game/load_order_save.h"
#include "load_after_rules_dialog.h"
#include "plugin_list_model.h"
#include "item_picker.h"
#include "plugins_tab.h"
#include "support/folder_tree.h"
#include "support/game_fixture.h"
#include "support/window_test_main.h"

#include <QAction>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTreeView>
#include <QTreeWidget>

namespace tst_plugins_tab {

using namespace ozmarel;

// Seconds since 1970. The plugins are dated at steps of 60 seconds from here, because with no load
// order file on disk the tab takes its first order from the modification times.
const qint64 kSomeDay = 1600000000;

// FalloutNV.esm, A.esm, M.esm, B.esp (active, needs A.esm), C.esp (needs X.esm).
FakeGame game_on_disk(bool with_prefix = true)
{
    const FakeGame game = make_fake_game(fresh_home(), with_prefix);
    // The times rise in the order of these calls, so the starting rows are fixed: FalloutNV.esm 0,
    // A.esm 1, M.esm 2, B.esp 3, C.esp 4. Tests address plugins by these row numbers, so a plugin
    // added between them would shift what they act on.
    write_plugin(game.data_folder, "FalloutNV.esm", true, {}, kSomeDay);
    write_plugin(game.data_folder, "A.esm", true, {"FalloutNV.esm"}, kSomeDay + 60);
    write_plugin(game.data_folder, "M.esm", true, {}, kSomeDay + 120);
    write_plugin(game.data_folder, "B.esp", false, {"A.esm"}, kSomeDay + 180);
    // X.esm is written by no test here, so C.esp has a missing master throughout, and ticking it
    // leads to the question asked through confirm.
    write_plugin(game.data_folder, "C.esp", false, {"FalloutNV.esm", "X.esm"}, kSomeDay + 240);
    // Without a prefix the plugins file is left out too, as those tests need its folder to be
    // absent. The file does not name FalloutNV.esm, which has to be shown active all the same, and
    // its first line checks that a hand-written comment survives a rewrite.
    if (with_prefix)
        write_file(game.plugins_file(), "# by hand\r\nA.esm\r\nB.esp\r\n");
    return game;
}

// Joins one column from top to bottom with a bar between rows, so an empty cell still keeps its
// place: "Master|Master|Master||" is five rows, the last two empty. Check states become "x" for
// checked and "-" for anything else.
QString shown(const PluginListModel &model, int column = PluginListModel::NameColumn, int role = Qt::DisplayRole)
{
    QStringList cells;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QVariant cell = model.index(row, column).data(role);
        cells << (role == Qt::CheckStateRole ? QString(cell.toInt() == Qt::Checked ? "x" : "-") : cell.toString());
    }
    return cells.join('|');
}

// Qt Test runs the private slots as tests, and a slot whose name ends in _data supplies the rows
// for the slot named before that ending. Each test makes its own home folder and tab, so none
// depends on what another left on disk.
class TestPluginsTab : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void shows_the_load_order()
    {
        const FakeGame game = game_on_disk();
        PluginsTab tab;
        tab.set_game_folder(game.game_folder);
        QCOMPARE(tab.file_label->text(), "Plugins file: " + game.plugins_file());
        QVERIFY(tab.choose_button->isHidden());
        QCOMPARE(shown(*tab.model), QString("FalloutNV.esm|A.esm|M.esm|B.esp|C.esp"));
        // A.esm and B.esp are ticked because plugins.txt names them, FalloutNV.esm although it
        // does not. M.esm and C.esp are on disk but inactive.
        QCOMPARE(shown(*tab.model, 0, Qt::CheckStateRole), QString("x|x|-|x|-"));
        QCOMPARE(shown(*tab.model, PluginListModel::MasterColumn), QString("Master|Master|Master||"));
        QCOMPARE(shown(*tab.model, PluginListModel::MastersColumn),
                 QString("|FalloutNV.esm||A.esm|FalloutNV.esm, X.esm"));
        // C.esp needs FalloutNV.esm and X.esm, and only the one that is not in Data is reported.
        // The other four rows must have an empty problem text.
        QCOMPARE(shown(*tab.model, 0, PluginListModel::ProblemRole), QString("||||Missing masters: X.esm."));
        QCOMPARE(tab.model->index(4, 0).data(Qt::ToolTipRole).toString(), QString("Missing masters: X.esm."));
        QVERIFY(!tab.model->index(4, 0).data(Qt::DecorationRole).isNull());
        QVERIFY(tab.model->index(3, 0).data(Qt::DecorationRole).isNull());
        // Both flags are masked together, so the test fails if the game's own master can be either
        // unticked or dragged.
        QVERIFY(!(tab.model->flags(tab.model->index(0, 0)) & (Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled)));
    }

    void reorders_by_model_moves_data()
    {
        // A destination is the row the plugin is put in front of, counted before it is taken out.
        // Moving row 1 to 3 puts A.esm in front of B.esp, so it ends up in row 2, after M.esm.
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("destination"); // in the rows before the move, as Qt counts
        QTest::addColumn<QString>("order");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("saved");
        const QString unchanged = "FalloutNV.esm A.esm M.esm B.esp C.esp";
        QTest::newRow("plugin up") << 4 << 3 << "FalloutNV.esm A.esm M.esm C.esp B.esp" << "" << true;
        QTest::newRow("master down") << 1 << 3 << "FalloutNV.esm M.esm A.esm B.esp C.esp" << "" << true;
        // Destination 1 would lift B.esp over both A.esm and M.esm, and the message names the
        // first master it would come before.
        QTest::newRow("plugin among masters") << 3 << 1 << unchanged
                                              << "B.esp is not a master, so it cannot load before the master A.esm" << false;
        QTest::newRow("before the game master") << 2 << 0 << unchanged << "FalloutNV.esm always loads first" << false;
        // Row 3 put in front of row 4 is where B.esp stands already. This is no error, so there is
        // no message, but nothing may be written either.
        QTest::newRow("onto itself") << 3 << 4 << unchanged << "" << false;
    }

    void reorders_by_model_moves()
    {
        QFETCH(int, row);
        QFETCH(int, destination);
        QFETCH(QString, order);
        const FakeGame game = game_on_disk();
        PluginsTab tab;
        tab.set_game_folder(game.game_folder);
        // The return value is left alone because the rows mix accepted and refused moves. The
        // shown order, the message and the files tell them apart.
        tab.model->moveRows({}, row, 1, {}, destination);
        QCOMPARE(shown(*tab.model).replace('|', ' '), order);
        QTEST(tab.message->text(), "message");
        QFETCH(bool, saved);
        const QStringList names = order.split(' ');
        // A saved move dates the plugin files by position, so the file at place i must carry
        // load_order_time(i). After a refused move none of them may have that time, which shows
        // that no file was touched.
        for (int i = 0; i < names.size(); ++i)
            QCOMPARE(modified_seconds(game.data_folder + '/' + names[i]) == load_order_time(i), saved);
        QCOMPARE(QFileInfo::exists(game.load_order_file()), saved);
        // Reading the folder again makes the order come from disk, so a move that changed only the
        // model in memory would fail here.
        tab.reload();
        QCOMPARE(shown(*tab.model).replace('|', ' '), order);
    }

    void drag_and_drop_moves()
    {
        const FakeGame game = game_on_disk();
        PluginsTab tab;
        tab.set_game_folder(game.game_folder);
        // No QDrag takes over the data in this test, so the test has to own and delete it.
        std::unique_ptr<QMimeData> dragged(tab.model->mimeData({tab.model->index(4, 0)}));
        // Row 3 with an invalid parent means the gap above B.esp. The model carries out the whole
        // move during the drop instead of inserting a copy.
        QVERIFY(tab.model->dropMimeData(dragged.get(), Qt::MoveAction, 3, 0, {}));
        QCOMPARE(shown(*tab.model), QString("FalloutNV.esm|A.esm|M.esm|C.esp|B.esp"));
        QVERIFY(!tab.model->removeRows(3, 1)); // what the view asks after a move, which must change nothing
        // The load order file lists inactive plugins as well, here M.esm and C.esp, whereas
        // plugins.txt holds the active ones.
        QCOMPARE(read_file(game.load_order_file()), QByteArray("FalloutNV.esm\r\nA.esm\r\nM.esm\r\nC.esp\r\nB.esp\r\n"));
    }

    void move_buttons()
    {
        const FakeGame game = game_on_disk();
        PluginsTab tab;
        tab.set_game_folder(game.game_folder);
        // The buttons follow the current row, so each check below depends on the selection made
        // before it.
        tab.list->setCurrentIndex(tab.model->index(3, 0));
        QVERIFY(!tab.move_up_button->isEnabled()); // B.esp cannot go above a master
        QVERIFY(tab.move_down_button->isEnabled());
        tab.move_down_button->click();
        QCOMPARE(shown(*tab.model), QString("FalloutNV.esm|A.esm|M.esm|C.esp|B.esp"));
        // The selection goes along with the moved plugin, so a second click would act on B.esp
        // again and not on the plugin that took its old row.
        QCOMPARE(tab.list->currentIndex().row(), 4);
        QVERIFY(!tab.move_down_button->isEnabled());
        tab.move_up_button->click();
        QCOMPARE(shown(*tab.model), QString("FalloutNV.esm|A.esm|M.esm|B.esp|C.esp"));
        QCOMPARE(tab.list->currentIndex().row(), 3);
        // What the rules would refuse is not offered, and the tooltip says why.
        QVERIFY(!tab.move_up_button->isEnabled());
        // The tooltip names M.esm, the master directly above, though B.esp itself needs only
        // A.esm: the rule keeps other plugins below masters whether or not they need them.
        QCOMPARE(tab.move_up_button->toolTip(), QString("B.esp is not a master, so it cannot load before the master M.esm"));
        // A click on a disabled button does nothing in Qt, so the order must stay as it was.
        tab.move_up_button->click();
        QCOMPARE(shown(*tab.model), QString("FalloutNV.esm|A.esm|M.esm|B.esp|C.esp"));
        // The two moves rewrote the file: the comment is kept, FalloutNV.esm is now named first,
        // and the active plugins follow in load order.
        QCOMPARE(read_file(game.plugins_file()), QByteArray("# by hand\r\nFalloutNV.esm\r\nA.esm\r\nB.esp\r\n"));

        tab.list->setCurrentIndex(tab.model->index(0, 0));
        QVERIFY(!tab.move_up_button->isEnabled());
        QVERIFY(!tab.move_down_button->isEnabled());
        QVERIFY(!tab.move_down_button->toolTip().isEmpty());
        // A.esm may not pass the game's master above it, but it can go down, since the plugin
        // below it, M.esm, is a master too.
        tab.list->setCurrentIndex(tab.model->index(1, 0));
        QVERIFY(!tab.move_up_button->isEnabled());
        QCOMPARE(tab.move_up_button->toolTip(), QString("FalloutNV.esm always loads first"));
        QVERIFY(tab.move_down_button->isEnabled());
    }

    // In a narrow window the names keep their width (the list scrolls sideways),
    // Masters takes what is left with the whole list in its tooltip, and a
    // message does not move the buttons.
    void narrow_tab_keeps_names_and_buttons_in_place()
    {
        const FakeGame game = game_on_disk();
        write_plugin(game.data_folder, "A Rather Long Plugin Name For Testing.esp", false,
                     {"FalloutNV.esm", "A.esm", "Some Missing Master Of Great Length.esm"}, kSomeDay + 300);
        PluginsTab tab;
        tab.set_game_folder(game.game_folder);
        tab.resize(360, 400);
        tab.show();
        // Column widths depend on the laid-out window, so the test waits until it is really on
        // screen before measuring.
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        const int row = tab.model->row_of("A Rather Long Plugin Name For Testing.esp");
        // QTreeView makes sizeHintForColumn protected while its base class QAbstractItemView has
        // it public, so the cast is what lets the test call it. The call is virtual and still
        // reaches the tree view's own version.
        QVERIFY(tab.list->columnWidth(PluginListModel::NameColumn)
                >= static_cast<QAbstractItemView *>(tab.list)->sizeHintForColumn(PluginListModel::NameColumn));
        QVERIFY(tab.list->columnWidth(PluginListModel::MasterColumn)
                >= static_cast<QAbstractItemView *>(tab.list)->sizeHintForColumn(PluginListModel::MasterColumn));
        QVERIFY(tab.model->index(row, PluginListModel::MastersColumn)
                    .data(Qt::ToolTipRole).toString()
                    .startsWith("FalloutNV.esm, A.esm, Some Missing Master Of Great Length.esm\nMissing masters"));

        // With plenty of room the spare width must go to the Masters column, which therefore
        // outgrows even the long plugin name.
        tab.resize(1600, 400);
        QApplication::processEvents();
        const int masters = tab.list->columnWidth(PluginListModel::MastersColumn);
        QVERIFY(masters > tab.list->columnWidth(PluginListModel::NameColumn));

        // The buttons' height in the tab is noted before the label gets its text, then compared
        // once with the text and once after clearing it. Events are processed in between because
        // layouts settle through posted events, and y() would otherwise return the old place.
        const int buttons_at = tab.move_up_button->y();
        tab.message->setText("A long message that the tab shows under the buttons, long enough to need two lines "
                             "in a window this narrow, or maybe not.");
        QApplication::processEvents();
        QCOMPARE(tab.move_up_button->y(), buttons_at);
        tab.message->clear();
        QApplication::processEvents();
        QCOMPARE(tab.move_up_button->y(), buttons_at);
    }

    void checkboxes()
    {
        const FakeGame game = game_on_disk();
        // Greek letters do not exist in Windows-1252, the encoding in which the game reads
        // plugins.txt. The date puts this plugin last, in row 5.
        write_plugin(game.data_folder, "Ελληνικά.esp", false, {}, kSomeDay + 300);
        PluginsTab tab;
        // Ticking C.esp asks about its missing master X.esm, and this answers yes so that no real
        // dialog stops the test.
        tab.confirm = [](QWidget *, const QString &, const QString &) { return true; };
        tab.set_game_folder(game.game_folder);
        // B.esp needs A.esm, so unticking A.esm must give row 3 a problem of its own at once,
        // worded as inactive and not as missing.
        QVERIFY(tab.model->setData(tab.model->index(1, 0), Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(tab.model->index(3, 0).data(PluginListModel::ProblemRole).toString(), QString("Inactive masters: A.esm."));
        QVERIFY(tab.model->setData(tab.model->index(4, 0), Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(read_file(game.plugins_file()), QByteArray("# by hand\r\nFalloutNV.esm\r\nB.esp\r\nC.esp\r\n"));
        // The name could not be written to plugins.txt, so the tick is refused: setData returns
        // false, the row stays unticked and the label says why.
        QVERIFY(!tab.model->setData(tab.model->index(5, 0), Qt::Checked, Qt::CheckStateRole));
        QVERIFY(tab.message->text().startsWith("Ελληνικά.esp cannot be activated: the game reads plugins.txt in "
                                               "Windows-1252"));
        QCOMPARE(shown(*tab.model, 0, Qt::CheckStateRole), QString("x|-|-|x|x|-"));
        QVERIFY(!tab.model->setData(tab.model->index(0, 0), Qt::Unchecked, Qt::CheckStateRole));
    }

    // Space on a plugin whose masters are not in Data asks first, naming them;
    // the index column numbers the active plugins as the game does.
    void ticking_a_plugin_without_its_masters_asks_first()
    {
        const FakeGame game = game_on_disk();
        PluginsTab tab;
        QStringList asked;
        // The lambda holds this variable by reference, so setting it to true later changes the
        // next answer without replacing confirm.
        bool answer = false;
        tab.confirm = [&](QWidget *parent, const QString &title, const QString &text) {
            // QVERIFY contains a plain return, which cannot be used in a lambda that returns bool,
            // so a wrong parent ends the run through qFatal.
            if (parent != &tab)
                qFatal("the question was asked without the tab as its parent");
            asked << title + "|" + text;
            return answer;
        };
        tab.set_game_folder(game.game_folder);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        // The visual index is the place on screen, which can differ from the column's number in
        // the model.
        QCOMPARE(tab.list->header()->visualIndex(PluginListModel::IndexColumn), 0);
        QCOMPARE(tab.model->headerData(PluginListModel::IndexColumn, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Index"));
        // Only active plugins are counted: M.esm is inactive and stays blank, so B.esp gets 02
        // although it stands in row 3.
        QCOMPARE(shown(*tab.model, PluginListModel::IndexColumn), QString("00|01||02|"));
        QCOMPARE(tab.active_count->text(), QString("Active plugins: 3 of at most 255"));
        // Kept to show that answering no leaves the file byte for byte as it was.
        const QByteArray before = read_file(game.plugins_file());

        const int c = tab.model->row_of("C.esp");
        tab.list->setFocus();
        tab.list->setCurrentIndex(tab.model->index(c, 0));
        QTest::keyClick(tab.list, Qt::Key_Space);
        QCOMPARE(asked, QStringList{"Missing Masters|C.esp needs a master that is not in Data: X.esm.\n\nThe game does "
                                    "not start with a plugin whose masters are missing. Activate C.esp anyway?"});
        QCOMPARE(shown(*tab.model, 0, Qt::CheckStateRole), QString("x|x|-|x|-"));
        QCOMPARE(read_file(game.plugins_file()), before);

        answer = true;
        QTest::keyClick(tab.list, Qt::Key_Space);
        QCOMPARE(asked.size(), 2);
        QCOMPARE(shown(*tab.model, 0, Qt::CheckStateRole), QString("x|x|-|x|x"));
        QCOMPARE(shown(*tab.model, PluginListModel::IndexColumn), QString("00|01||02|03"));
        QCOMPARE(tab.active_count->text(), QString("Active plugins: 4 of at most 255"));
        QVERIFY(read_file(game.plugins_file()).endsWith("C.esp\r\n"));

        // A plugin whose masters are all there is ticked without a question.
        const int m = tab.model->row_of("M.esm");
        tab.list->setCurrentIndex(tab.model->index(m, 0));
        QTest::keyClick(tab.list, Qt::Key_Space);
        // The count is still 2, so this tick asked nothing. M.esm now takes 02, which moves B.esp
        // to 03 and C.esp to 04.
        QCOMPARE(asked.size(), 2);
        QCOMPARE(shown(*tab.model, PluginListModel::IndexColumn), QString("00|01|02|03|04"));
    }

    // The picker "Load after…" opens: typing narrows it, the arrows move from
    // the search field, Return picks.
    void the_picker_searches()
    {
        ItemPickerDialog picker("Load after…", "Load Z.esp after:",
                                {"Alpha Weapons.esp", "Beta Armor.esp", "Alpha Armor.esp", "Gamma.esp"});
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        // The first item is current from the start, so Return without typing would pick it.
        QCOMPARE(picker.picked(), QString("Alpha Weapons.esp"));
        // The search ignores case and matches inside a name. Alpha Weapons.esp, current until now,
        // drops out, so the current item must move to the first one left, Beta Armor.esp.
        QTest::keyClicks(picker.search, "armor");
        QCOMPARE(picker.picked(), QString("Beta Armor.esp"));
        // Items that do not match are hidden, not removed, so the others keep their row numbers
        // and their given order.
        QVERIFY(picker.list->item(0)->isHidden() && !picker.list->item(2)->isHidden());
        QTest::keyClick(picker.search, Qt::Key_Down);
        QCOMPARE(picker.picked(), QString("Alpha Armor.esp"));
        QTest::keyClick(picker.search, Qt::Key_Return);
        QCOMPARE(picker.result(), int(QDialog::Accepted));
        QCOMPARE(picker.picked(), QString("Alpha Armor.esp"));

        ItemPickerDialog none("Load after…", "Load Z.esp after:", {"Gamma.esp"});
        QTest::keyClicks(none.search, "nothing like it");
        // With no match nothing may count as picked, or the dialog could return an item that is
        // hidden from view.
        QCOMPARE(none.picked(), QString());
        QVERIFY(!none.buttons->button(QDialogButtonBox::Ok)->isEnabled());
    }

    void unreadable_plugin_marked()
    {
        const FakeGame game = game_on_disk();
        // Four bytes are enough to look like the start of a plugin but too few for a record
        // header. The plugin must still be listed, with its problem, and row_of finds it whatever
        // the case of its name.
        write_file(game.data_folder + "/Broken.esp", "TES4");
        PluginsTab tab;
        tab.set_game_folder(game.game_folder);
        const int row = tab.model->row_of("broken.esp");
        QCOMPARE(tab.model->index(row, 0).data(PluginListModel::ProblemRole).toString(),
                 QString("Unreadable: the plugin's header is damaged: the file is shorter than a record header."));
        QVERIFY(!tab.model->setData(tab.model->index(row, 0), Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(tab.message->text(), QString("Broken.esp cannot be activated: the plugin's header is damaged: "
                                              "the file is shorter than a record header"));
    }

    void not_found_then_choose()
    {
        const FakeGame game = game_on_disk(false);
        PluginsTab tab;
        QStringList asked;
        // Empty at first, which stands for a cancelled folder dialog.
        QString answer;
        tab.choose_folder = [&](QWidget *, const QString &caption) {
            asked << caption;
            return answer;
        };
        tab.set_game_folder(game.game_folder);
        QCOMPARE(tab.file_label->text(), "Plugins file: not found, because the game's Proton prefix has no folder "
                                             + game.plugins_folder + " (the game creates it when it first runs). "
                                             "Choose the game's Wine prefix or its FalloutNV folder.");
        QVERIFY(!tab.choose_button->isHidden());
        // The plugins are still listed without a plugins file, but they cannot be ticked, as there
        // is nowhere to save the change.
        QVERIFY(!(tab.model->flags(tab.model->index(3, 0)) & Qt::ItemIsUserCheckable));
        tab.choose_button->click(); // cancelled
        QCOMPARE(asked.size(), 1);
        QVERIFY(!QFileInfo::exists(chosen_locations_file()));

        const QString prefix = QDir::homePath() + "/Games/wine";
        // A prefix outside Steam, holding the FalloutNV folder but no plugins.txt. Choosing the
        // prefix is enough: the tab finds the folder inside it.
        QDir().mkpath(prefix + "/drive_c/users/me/AppData/Local/FalloutNV");
        answer = prefix;
        tab.choose_button->click();
        const QString folder = prefix + "/drive_c/users/me/AppData/Local/FalloutNV";
        QCOMPARE(tab.file_label->text(),
                 "Plugins file: " + folder + "/plugins.txt (not there yet; the first change creates it)");
        // The chosen folder is remembered in a file of its own, and the settings file must not
        // come into being as a side effect.
        QVERIFY(QFileInfo::exists(QDir::homePath() + "/.local/share/ozmarel/plugins-location.json"));
        QVERIFY(!QFileInfo::exists(QDir::homePath() + "/.config/ozmarel.json"));
        tab.confirm = [](QWidget *, const QString &, const QString &) { return true; }; // C.esp lacks X.esm
        QVERIFY(tab.model->setData(tab.model->index(4, 0), Qt::Checked, Qt::CheckStateRole));
        // The new file has FalloutNV.esm and the ticked C.esp, and no others, since without a
        // plugins file nothing else was active.
        QCOMPARE(read_file(folder + "/plugins.txt"), QByteArray("FalloutNV.esm\r\nC.esp\r\n"));
        QCOMPARE(tab.file_label->text(), "Plugins file: " + folder + "/plugins.txt");
    }

    void reads_again_when_shown_or_activated()
    {
        const FakeGame game = game_on_disk();
        PluginsTab tab;
        tab.set_game_folder(game.game_folder);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        // Changes the file behind the tab's back, as another program might do while the window is
        // in the background.
        write_file(game.plugins_file(), "M.esm\r\n");
        QEvent activated(QEvent::WindowActivate);
        // sendEvent delivers the event before it returns, so the reread list can be checked at
        // once.
        QApplication::sendEvent(&tab, &activated);
        QCOMPARE(shown(*tab.model, 0, Qt::CheckStateRole), QString("x|-|x|-|-"));
        tab.hide();
        write_plugin(game.data_folder, "D.esp", false);
        tab.show();
        QCOMPARE(shown(*tab.model), QString("FalloutNV.esm|A.esm|M.esm|B.esp|C.esp|D.esp"));
    }

    // Sort, rules, import and export.
    void sort_button()
    {
        const FakeGame game = make_fake_game(fresh_home());
        write_plugin(game.data_folder, "FalloutNV.esm", true, {}, kSomeDay);
        // Late.esp needs Early.esp but has the earlier date, so the starting order breaks the
        // master rule and Sort has something to put right.
        write_plugin(game.data_folder, "Late.esp", false, {"Early.esp"}, kSomeDay + 60);
        write_plugin(game.data_folder, "Early.esp", false, {}, kSomeDay + 120);
        write_file(game.plugins_file(), "Late.esp\r\n");
        PluginsTab tab;
        tab.set_game_folder(game.game_folder);
        QCOMPARE(shown(*tab.model), QString("FalloutNV.esm|Late.esp|Early.esp"));
        QVERIFY(tab.sort_button->isEnabled());
        tab.sort_button->click();
        QCOMPARE(shown(*tab.model), QString("FalloutNV.esm|Early.esp|Late.esp"));
        // The ticks stay with the plugins and not with the rows: Late.esp is still the active one
        // after moving down.
        QCOMPARE(shown(*tab.model, 0, Qt::CheckStateRole), QString("x|-|x"));
        QCOMPARE(tab.message->text(), QString("Sorted: moved 1 plugin: Early.esp."));
        QCOMPARE(read_file(game.load_order_file()), QByteArray("FalloutNV.esm\r\nEarly.esp\r\nLate.esp\r\n"));
        // Sorting a sorted list must change nothing and say so.
        tab.sort_button->click();
        QCOMPARE(tab.message->text(), QString("The load order is sorted already; nothing changed."));
    }

    void load_after_and_the_rules_dialog()
    {
        const FakeGame game = game_on_disk();
        PluginsTab tab;
        QStringList offered, boxes;
        QString answer = "C.esp";
        tab.choose_item = [&](QWidget *, const QString &, const QString &label, const QStringList &items) {
            offered = items;
            // The label goes in front of the offered names so that one comparison checks both.
            offered.prepend(label);
            return answer;
        };
        tab.critical = [&](QWidget *, const QString &title, const QString &text) { boxes << title + ": " + text; };
        tab.set_game_folder(game.game_folder);
        QVERIFY(tab.list->actions().contains(tab.load_after_action));
        tab.list->setCurrentIndex(tab.model->index(3, 0));
        tab.load_after_action->trigger();
        // Neither its master A.esm, nor the game's own, nor M.esm, which as a master loads first anyway.
        QCOMPARE(offered, (QStringList{"Load B.esp after:", "C.esp"}));
        QCOMPARE(tab.message->text(), QString("B.esp will load after C.esp: Sort puts it there."));
        // Adding the rule leaves the order alone; it takes effect with the next Sort.
        QCOMPARE(shown(*tab.model), QString("FalloutNV.esm|A.esm|M.esm|B.esp|C.esp"));
        tab.list->setCurrentIndex(tab.model->index(1, 0));
        answer = "B.esp";
        tab.load_after_action->trigger(); // B.esp needs A.esm
        QCOMPARE(boxes, QStringList{"Error: The rule \"A.esm loads after B.esp\" would make a cycle, so it is not "
                                    "kept: with it, these plugins must each load before the other: A.esm, B.esp (a "
                                    "rule of yours loads A.esm after B.esp; A.esm is a master and B.esp is not, and "
                                    "masters load first)"});
        // The earlier message promised that Sort would apply a rule. It must be gone after the
        // refusal, or it would seem to speak of the rule that was not kept.
        QVERIFY(!tab.message->text().contains("sort", Qt::CaseInsensitive));
        // Written directly to the rules, because a plugin that is not installed cannot be selected
        // in the list.
        QVERIFY(add_load_after_rule(game.game_folder, tab.model->plugins().order, {"Gone.esp", "A.esm"}).ok());
        // Applies the rule for B.esp, which now goes below C.esp. The rule for the absent Gone.esp
        // must not get in the way.
        tab.sort_button->click();
        QCOMPARE(shown(*tab.model), QString("FalloutNV.esm|A.esm|M.esm|C.esp|B.esp"));

        tab.rules_button->click();
        QVERIFY(tab.rules_dialog && tab.rules_dialog->isVisible());
        QTreeWidget *lines = tab.rules_dialog->list;
        QCOMPARE(lines->topLevelItemCount(), 2);
        QCOMPARE(lines->topLevelItem(0)->text(0) + ">" + lines->topLevelItem(0)->text(1), QString("B.esp>C.esp"));
        // The palette's colour for disabled text marks a rule that has no effect at present, so
        // the line with two installed plugins must not have it.
        const QBrush grey = tab.rules_dialog->palette().brush(QPalette::Disabled, QPalette::Text);
        QVERIFY(lines->topLevelItem(0)->foreground(0) != grey);
        QCOMPARE(lines->topLevelItem(1)->foreground(1), grey);
        QCOMPARE(lines->topLevelItem(1)->toolTip(0), QString("Not installed: Gone.esp. The rule is kept for when it is."));
        lines->setCurrentItem(lines->topLevelItem(0));
        tab.rules_dialog->remove_button->click();
        QCOMPARE(lines->topLevelItemCount(), 1);
        // The rules are read back from storage, since removing a line has to delete the saved rule
        // and not just the row.
        QCOMPARE(read_load_after_rules(game.game_folder)->size(), 1);
        lines->setFocus();
        QTest::keyClick(lines, Qt::Key_Delete);
        QCOMPARE(lines->topLevelItemCount(), 0);
        QVERIFY(read_load_after_rules(game.game_folder)->isEmpty());
        QVERIFY(!tab.rules_dialog->remove_button->isEnabled());
        tab.rules_dialog->close();
        // The tab's pointer becomes null some time after the close, once the event loop has run,
        // so the test polls for it.
        QTRY_VERIFY_WITH_TIMEOUT(!tab.rules_dialog, 30000);
    }

    void import_and_export_buttons()
    {
        const FakeGame game = game_on_disk();
        const QString guide = QDir::homePath() + "/guide/loadorder.txt";
        // The guide puts the master A.esm below C.esp, writes b.esp in lower case and names a
        // plugin that is not there, so one import covers reordering, matching without case and
        // reporting.
        write_file(guide, "# a guide\r\nFalloutNV.esm\r\nM.esm\r\nC.esp\r\nA.esm\r\nb.esp\r\nMissing.esp\r\n");
        PluginsTab tab;
        QString picked = guide;
        QStringList boxes;
        tab.open_file = [&](QWidget *, const QString &, const QString &) { return picked; };
        tab.save_file = [&](QWidget *, const QString &, const QString &, const QString &) { return picked; };
        tab.information = [&](QWidget *, const QString &title, const QString &text) { boxes << title + ": " + text; };
        // Errors and successes land in the same list, and the title in front of the text tells
        // them apart.
        tab.critical = tab.information;
        tab.set_game_folder(game.game_folder);
        tab.import_button->click();
        QCOMPARE(shown(*tab.model), QString("FalloutNV.esm|M.esm|A.esm|C.esp|B.esp"));
        // Import takes over the order but not the active state: C.esp is named in the guide and
        // stays unticked, while A.esm and B.esp keep their ticks.
        QCOMPARE(shown(*tab.model, 0, Qt::CheckStateRole), QString("x|-|x|-|x"));
        QCOMPARE(boxes, QStringList{"Success: Imported the load order of " + guide + ".\n\nThese plugins it names are "
                                    "not installed: Missing.esp.\n\nMoved so that masters load first, each before "
                                    "the plugins that need it: A.esm."});

        picked = QDir::homePath() + "/exported/plugins.txt";
        QDir().mkpath(QDir::homePath() + "/exported");
        tab.export_button->click();
        // Only active plugins are exported, in the order the import left, so M.esm and C.esp are
        // absent.
        QCOMPARE(read_file(picked), QByteArray("FalloutNV.esm\r\nA.esm\r\nB.esp\r\n"));
        QCOMPARE(tab.message->text(), "Exported the active plugins to " + picked + ".");

        picked = QDir::homePath() + "/none.txt";
        tab.import_button->click();
        QCOMPARE(boxes.last(), "Error: Cannot read " + picked + ": No such file or directory");
        // A file that cannot be read must leave the imported order standing.
        QCOMPARE(shown(*tab.model), QString("FalloutNV.esm|M.esm|A.esm|C.esp|B.esp"));
    }

    void without_a_plugins_file_only_export_and_rules()
    {
        const FakeGame game = game_on_disk(false);
        PluginsTab tab;
        tab.set_game_folder(game.game_folder);
        // No folder has been chosen here, so the two buttons that change the load order are off,
        // while exporting and editing rules remain possible.
        QVERIFY(!tab.sort_button->isEnabled() && !tab.import_button->isEnabled());
        QVERIFY(tab.export_button->isEnabled() && tab.rules_button->isEnabled());
    }
};

// The namespace is closed before the moc file is included, because moc writes its definitions with
// the class's full name. The include itself is needed as the Q_OBJECT class is declared in a
// source file and not in a header.
OZMAREL_WINDOW_TEST_MAIN(TestPluginsTab)

} // namespace tst_plugins_tab

#include "tst_plugins_tab.moc"
