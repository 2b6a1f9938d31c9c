/*
 * Drives the real mod window through its widgets and checks both what it shows and what lands in
 * the game folder. Each test builds its own Harness, which prepares a home directory, opens the
 * window with scripted prompts and installs A and then B. Both archives write shared.ini, so the
 * bytes of that one file tell which mod wins, or that the game's own copy is back. Tests then
 * switch, reorder, uninstall or export, and compare the status line, list lines and files. Prompts
 * must be scripted before the first click that may open one.
 */
#include "mod_manager.h"
#include "mod_switch_actions.h"
#include "uninstall_actions.h"
#include "install/own_modlist.h"
#include "support/folder_tree.h"
#include "support/window_test_main.h"
#include "support/zip_builder.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <memory>

namespace tst_mod_switch_window {

using namespace ozmarel;

// A home whose settings name a game folder holding a file A and B both write.
QString home_with_game()
{
    // Must come first: the paths below are all built from QDir::homePath() after this call.
    fresh_home();
    const QString game = QDir::homePath() + QStringLiteral("/Games/FNV");
    write_file(game + QStringLiteral("/Data/shared.ini"), "game");
    // a.ini exists in A alone, so it can show that switching A off removes a file the game never
    // had, while shared.ini falls back to the bytes "game".
    write_zip(QDir::homePath() + QStringLiteral("/A.zip"), {{"shared.ini", "A"}, {"a.ini", "A only"}});
    write_zip(QDir::homePath() + QStringLiteral("/B.zip"), {{"shared.ini", "B"}});
    // The mods list starts empty, so the window opens with nothing installed, and fnv_path points
    // at the folder made above.
    write_file(QDir::homePath() + QStringLiteral("/.config/ozmarel.json"),
               QStringLiteral("{\"mods\": [], \"fnv_path\": \"%1\"}").arg(game).toUtf8());
    return game;
}

// Members initialise in declaration order, and that order matters: game writes the settings before
// the window is constructed, and actions is read out of the finished window. The prompt lambdas
// capture this, so a Harness has to stay where it was built and must not be moved.
struct Harness {
    QString game = home_with_game();
    std::unique_ptr<ModManager> window = std::make_unique<ModManager>();
    ModSwitchActions *actions = window->mod_switch;
    // Title and text of information and critical boxes, joined by "|". Confirmations are answered
    // but not recorded here.
    QStringList boxes;
    QStringList answers; // what the text prompts answer, in turn
    // The index given to every choice prompt until a test changes it.
    int choice = 0;
    QList<QStringList> table; // the rows of the last Files… table

    Harness()
    {
        UserPrompts &p = window->prompts;
        p.information = [this](QWidget *, const QString &title, const QString &text) {
            boxes << title + QLatin1Char('|') + text;
        };
        p.critical = p.information;
        p.confirm = [](QWidget *, const QString &, const QString &) { return true; };
        // With no answers left this returns nullopt, so a test has to queue its text before
        // clicking a button that asks for one.
        p.text = [this](QWidget *, const QString &, const QString &, const QString &) {
            return answers.isEmpty() ? std::nullopt : std::optional<QString>(answers.takeFirst());
        };
        p.choose = [this](QWidget *, const QString &, const QString &, const QStringList &) {
            return std::optional<int>(choice);
        };
        p.table = [this](QWidget *, const QString &, const QStringList &, const QList<QStringList> &rows) {
            table = rows;
        };
        window->show();
        // The order counts: B goes in second, so it is the later mod and wins shared.ini at the
        // start of every test.
        for (const QString &name : {QStringLiteral("A.zip"), QStringLiteral("B.zip")}) {
            window->input->setText(QDir::homePath() + QLatin1Char('/') + name);
            button(QStringLiteral("Install Mod"))->click();
        }
        // Drops whatever the installs reported, so a later check for no boxes covers only the
        // test's own steps.
        boxes.clear();
    }

    // The Installed Mods tab's button first: the Plugins tab has a Move Up too.
    QPushButton *button(const QString &text) const
    {
        for (QWidget *place : {static_cast<QWidget *>(window->tab_mods), static_cast<QWidget *>(window.get())})
            for (QPushButton *found : place->findChildren<QPushButton *>())
                if (found->text() == text)
                    return found;
        qFatal("no button %s", qPrintable(text));
    }

    QListWidget *list() const { return window->mod_list_widget; }
    QByteArray shared() const { return read_file(game + QStringLiteral("/Data/shared.ini")); }
    // Cuts each line at " (installed: " and adds the check state: a checked "A.zip (installed:
    // ...)" becomes "A.zip+", and any other state gives "-".
    QStringList lines() const
    {
        QStringList texts;
        for (int row = 0; row < list()->count(); ++row)
            texts << list()->item(row)->text().section(QStringLiteral(" (installed: "), 0, 0)
                         + (list()->item(row)->checkState() == Qt::Checked ? "+" : "-");
        return texts;
    }
    // How a line is marked: "+" with the overwritten mark, "." without, and
    // the count its tooltip gives of the mod's files later mods overwrote.
    QString mark(int row) const
    {
        const QListWidgetItem *item = list()->item(row);
        const QString tooltip = item->toolTip();
        // Takes the word after the phrase, up to the next space. If the tooltip lacks the phrase
        // the count is empty and the result is a bare "." or "+", so an expected ".0" also
        // requires the tooltip to state a zero.
        const QString count = tooltip.section(QStringLiteral("Later mods overwrote "), 1).section(QLatin1Char(' '), 0, 0);
        return (item->icon().isNull() ? QStringLiteral(".") : QStringLiteral("+")) + count;
    }
    // How many of the mod's files Files… shows as lost to a later mod.
    int lost_in_files(int row)
    {
        // Cleared first so that rows from an earlier call can't be counted if no table is shown
        // this time.
        table.clear();
        window->findChild<UninstallActions *>()->show_files(row);
        int lost = 0;
        // value(1) yields an empty string for a row with fewer than two cells, where indexing
        // would be out of range.
        for (const QStringList &cells : table)
            lost += cells.value(1).startsWith(QStringLiteral("Replaced by a later mod")) ? 1 : 0;
        return lost;
    }
    // Flips the item's check state directly, which makes the list signal a change without a
    // simulated mouse click. Tests compare the status and files right after this returns, so the
    // switch has to be complete by then.
    void click_checkbox(int row)
    {
        QListWidgetItem *item = list()->item(row);
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
};

// The class is declared in a .cpp file, so Q_OBJECT needs the .moc include at the end. Qt Test
// runs each private slot as a test, except that a slot ending in _data supplies rows to the slot
// of the same name.
class TestModSwitchWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Walks down the stack of owners of shared.ini: B off uncovers A's copy, A off as well brings
    // back the game's, and B on again wins although A is still off.
    void checkbox_switches_a_mod()
    {
        Harness h;
        QCOMPARE(h.lines(), (QStringList{"A.zip+", "B.zip+"}));
        QVERIFY(h.list()->item(0)->text().startsWith("A.zip (installed: "));
        QCOMPARE(h.shared(), QByteArray("B"));
        h.click_checkbox(1);
        QCOMPARE(h.window->status->text(), QStringLiteral("Status: Disabled B.zip"));
        QCOMPARE(h.shared(), QByteArray("A"));
        QCOMPARE(h.lines(), (QStringList{"A.zip+", "B.zip-"}));
        h.click_checkbox(0);
        QCOMPARE(h.shared(), QByteArray("game"));
        h.click_checkbox(1);
        QCOMPARE(h.window->status->text(), QStringLiteral("Status: Enabled B.zip"));
        QCOMPARE(h.shared(), QByteArray("B"));
        QCOMPARE(h.boxes, QStringList());
    }

    void move_buttons_and_drag_reorder()
    {
        Harness h;
        h.list()->setCurrentRow(1);
        h.button(QStringLiteral("Move Up"))->click();
        QCOMPARE(h.window->status->text(), QStringLiteral("Status: Moved B.zip"));
        QCOMPARE(h.lines(), (QStringList{"B.zip+", "A.zip+"}));
        QCOMPARE(h.shared(), QByteArray("A"));
        // The selection has to follow the moved mod, because the Move Down click below acts on the
        // current row and is expected to move B back.
        QCOMPARE(h.list()->currentRow(), 0);
        h.button(QStringLiteral("Move Down"))->click();
        QCOMPARE(h.lines(), (QStringList{"A.zip+", "B.zip+"}));
        QCOMPARE(h.shared(), QByteArray("B"));
        // A drop moves the line in the list's model; the order follows.
        QVERIFY(h.list()->model()->moveRow({}, 0, {}, 2));
        // The drop is handled some time after moveRow returns, so this polls for up to 30 seconds,
        // unlike the button clicks, whose results are compared at once. The target 2 means "before
        // row 2", which in a list of two puts row 0 last.
        QTRY_COMPARE_WITH_TIMEOUT(h.window->status->text(), QStringLiteral("Status: Moved A.zip"), 30000);
        QCOMPARE(h.lines(), (QStringList{"B.zip+", "A.zip+"}));
        QCOMPARE(h.shared(), QByteArray("A"));
    }

    void profile_box_makes_and_switches_profiles()
    {
        Harness h;
        QComboBox *box = h.actions->profile_box;
        QCOMPARE(box->count(), 1);
        QCOMPARE(box->currentText(), QStringLiteral("Default"));
        h.answers << QStringLiteral("Bare");
        h.choice = 1; // every mod off
        h.button(QStringLiteral("New\u2026"))->click();
        QCOMPARE(h.window->status->text(), QStringLiteral("Status: Created profile Bare"));
        QCOMPARE(box->count(), 2);
        h.actions->switch_to(QStringLiteral("Bare"));
        QCOMPARE(h.window->status->text(), QStringLiteral("Status: Switched to profile Bare"));
        QCOMPARE(box->currentText(), QStringLiteral("Bare"));
        QCOMPARE(h.lines(), (QStringList{"A.zip-", "B.zip-"}));
        QCOMPARE(h.shared(), QByteArray("game"));
        // A's own file must be gone too, as restoring shared.ini alone would leave part of A in
        // the game folder.
        QVERIFY(!QFile::exists(h.game + QStringLiteral("/Data/a.ini")));
        h.answers << QStringLiteral("Nothing");
        h.button(QStringLiteral("Rename\u2026"))->click();
        QCOMPARE(box->currentText(), QStringLiteral("Nothing"));
        // Default must come back with both mods on and B winning, which shows that the other
        // profile's state did not leak into it.
        h.actions->switch_to(QStringLiteral("Default"));
        QCOMPARE(h.lines(), (QStringList{"A.zip+", "B.zip+"}));
        QCOMPARE(h.shared(), QByteArray("B"));
        // Default is in use at this point, so the profile to delete is picked in the box first.
        box->setCurrentText(QStringLiteral("Nothing"));
        h.button(QStringLiteral("Delete\u2026"))->click();
        QCOMPARE(h.window->status->text(), QStringLiteral("Status: Deleted profile Nothing"));
        QCOMPARE(box->count(), 1);
    }

    // A and B both have shared.txt; B, below A, wins it. After each change the
    // marks, the tooltips' counts and Files… tell who wins now.
    void marks_follow_every_change_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("marks"); // of A's line and B's
        // A loses one file, shared.ini, and keeps a.ini, hence "+1"; B loses none, hence ".0".
        // Expectations are listed by mod, not by row.
        QTest::newRow("installed") << "none" << QStringList{"+1", ".0"};
        QTest::newRow("B switched off") << "B off" << QStringList{".0", ".0"};
        QTest::newRow("A switched off") << "A off" << QStringList{".0", ".0"};
        QTest::newRow("A dragged below B") << "A below B" << QStringList{".0", "+1"};
        QTest::newRow("every mod off") << "profile off" << QStringList{".0", ".0"};
        // One entry only, because B's line is expected to leave the list.
        QTest::newRow("B uninstalled") << "uninstall B" << QStringList{".0"};
        QTest::newRow("B off, then on again") << "B off and on" << QStringList{"+1", ".0"};
    }

    void marks_follow_every_change()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, marks);
        Harness h;
        if (change == "B off" || change == "B off and on")
            h.click_checkbox(1);
        // Together with the click above this makes two for "B off and on", so A's mark has to
        // vanish and return.
        if (change == "B off and on")
            h.click_checkbox(1);
        if (change == "A off")
            h.click_checkbox(0);
        if (change == "A below B") {
            QVERIFY(h.list()->model()->moveRow({}, 0, {}, 2));
            QTRY_COMPARE_WITH_TIMEOUT(h.window->status->text(), QStringLiteral("Status: Moved A.zip"), 30000);
            marks = QStringList{marks[1], marks[0]}; // the lines swapped: B's comes first
        }
        if (change == "profile off") {
            h.answers << QStringLiteral("Bare");
            h.choice = 1;
            h.button(QStringLiteral("New\u2026"))->click();
            h.actions->switch_to(QStringLiteral("Bare"));
            QCOMPARE(h.lines(), (QStringList{"A.zip-", "B.zip-"}));
        }
        if (change == "uninstall B")
            h.window->findChild<UninstallActions *>()->uninstall_row(1);
        // Checked before the loops, since they index marks by list row and would run past its end
        // if the list were longer.
        QCOMPARE(h.list()->count(), marks.size());
        QStringList shown;
        for (int row = 0; row < h.list()->count(); ++row)
            shown << h.mark(row);
        QCOMPARE(shown, marks);
        // The Files… table must agree with the number in the mark: "+1".mid(1) is "1", so exactly
        // one row may read as replaced.
        for (int row = 0; row < h.list()->count(); ++row)
            QCOMPARE(h.lost_in_files(row), marks[row].mid(1).toInt());
        QCOMPARE(h.boxes, QStringList());
    }

    // Export Modlist… beside the profile box writes the profile where the
    // save dialog says; a cancelled dialog writes nothing.
    void export_modlist_writes_the_profile()
    {
        Harness h;
        h.click_checkbox(1);
        QString answer;
        // Captures answer by reference, so the second export sees the path assigned later. A
        // proposed name other than Default.json returns a wrong path, which makes the status
        // checks fail.
        h.window->prompts.save_file = [&answer](QWidget *, const QString &, const QString &, const QString &start) {
            return start.endsWith(QStringLiteral("/Default.json")) ? answer : QStringLiteral("wrong proposal");
        };
        const QString path = QDir::homePath() + QStringLiteral("/shared list.json");
        h.button(QStringLiteral("Export Modlist\u2026"))->click();
        // The status still reports the earlier switch, so the cancelled export left it alone.
        QCOMPARE(h.window->status->text(), QStringLiteral("Status: Disabled B.zip"));
        QVERIFY(!QFile::exists(path));

        answer = path;
        h.button(QStringLiteral("Export Modlist\u2026"))->click();
        // The count is 2 although B is off: disabled mods are exported as well, with their enabled
        // flag false.
        QCOMPARE(h.window->status->text(), QStringLiteral("Status: Exported modlist Default (2 mods) to ") + path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto list = ozmarel::read_own_modlist(file.readAll());
        QVERIFY2(list, qPrintable(list.error()));
        QCOMPARE(list->mods.size(), std::size_t(2));
        // Joining the names checks both of them and their order in one comparison.
        QCOMPARE(list->mods[0].name + list->mods[1].name, QStringLiteral("A.zipB.zip"));
        QVERIFY(list->mods[0].enabled);
        QVERIFY(!list->mods[1].enabled);
        QCOMPARE(list->mods[1].source.file_name, QStringLiteral("B.zip"));
        QCOMPARE(list->mods[1].source.size, QFileInfo(QDir::homePath() + QStringLiteral("/B.zip")).size());
        QCOMPARE(h.boxes, QStringList());
    }
};

OZMAREL_WINDOW_TEST_MAIN(TestModSwitchWindow)

} // namespace tst_mod_switch_window

#include "tst_mod_switch_window.moc"
