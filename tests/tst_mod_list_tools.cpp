/*
 * Tests the mod list's filter, count line, menu moves and renames in a real ModManager window. The
 * Harness writes a home, three archives and a settings file, opens the window on them, and
 * installs the archives through it, so each test begins with the same three lines. All three mods
 * write shared.ini, and the content of that one file therefore tells which mod stands last in the
 * order. The tests act through widgets and the context menu, then read back the lines, the status
 * text and the files on disk.
 */
#include "mod_list_tools.h"
#include "mod_manager.h"
#include "uninstall_actions.h"
#include "install/display_names.h"
#include "support/folder_tree.h"
#include "support/window_test_main.h"
#include "support/zip_builder.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>

#include <memory>

namespace tst_mod_list_tools {

using namespace ozmarel;

QString config_path() { return QDir::homePath() + QStringLiteral("/.config/ozmarel.json"); }

// The window with three installed mods that all write shared.ini, the last winning.
struct Harness {
    QString game;
    std::unique_ptr<ModManager> window;
    ModListTools *tools = nullptr;
    // An empty list means the next prompt is cancelled, which differs from a queued empty string.
    QStringList answers; // what the text prompts answer, in turn
    QStringList asked;   // "Title|Label|Text" of each text prompt

    Harness()
    {
        fresh_home();
        game = QDir::homePath() + QStringLiteral("/Games/FNV");
        write_file(game + QStringLiteral("/Data/shared.ini"), "game");
        for (const char *name : {"Alpha Weapons", "Beta Armor", "Gamma Textures"})
            write_zip(QDir::homePath() + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".zip"),
                      {{"shared.ini", QByteArray(name)}});
        // Written before the window is built, since the window takes its game folder from this
        // file.
        write_file(config_path(), QStringLiteral("{\"mods\": [], \"fnv_path\": \"%1\"}").arg(game).toUtf8());
        window = std::make_unique<ModManager>();
        tools = window->findChild<ModListTools *>();
        UserPrompts &p = window->prompts;
        p.information = [](QWidget *, const QString &, const QString &) {};
        p.critical = p.information;
        // The lambda holds this, so the Harness must stay where it was built.
        p.text = [this](QWidget *, const QString &title, const QString &label, const QString &text) {
            asked << title + QLatin1Char('|') + label + QLatin1Char('|') + text;
            return answers.isEmpty() ? std::nullopt : std::optional<QString>(answers.takeFirst());
        };
        window->show();
        for (const char *name : {"Alpha Weapons", "Beta Armor", "Gamma Textures"}) {
            window->input->setText(QDir::homePath() + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".zip"));
            // Installing in the order of the names makes Alpha row 0, Beta row 1 and Gamma row 2,
            // with Gamma's shared.ini in Data at the start.
            window->install_mod();
        }
    }

    QListWidget *list() const { return window->mod_list_widget; }
    // Cuts each line at " (installed: ", so the expected values need not know the time of
    // installation.
    QStringList names() const
    {
        QStringList texts;
        for (int row = 0; row < list()->count(); ++row)
            texts << list()->item(row)->text().section(QStringLiteral(" (installed: "), 0, 0);
        return texts;
    }
    QStringList shown() const
    {
        QStringList texts;
        for (int row = 0; row < list()->count(); ++row)
            if (!list()->isRowHidden(row))
                texts << names()[row];
        return texts;
    }
    QByteArray shared() const { return read_file(game + QStringLiteral("/Data/shared.ini")); }
    // Picks an entry of the line's context menu, as a right-click would offer it.
    void pick(int row, const QString &entry)
    {
        // The menu is owned here and deleted on return, after the action has run.
        std::unique_ptr<QMenu> menu(window->findChild<UninstallActions *>()->menu_for_row(row));
        for (QAction *action : menu->actions())
            if (action->text() == entry) {
                // An entry shown but greyed out fails the test, where trigger() alone would
                // quietly do nothing.
                QVERIFY2(action->isEnabled(), qPrintable(entry));
                action->trigger();
                return;
            }
        QFAIL(qPrintable("no menu entry " + entry));
    }
};

class TestModListTools : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void filter_and_count()
    {
        Harness h;
        auto *tabs = qobject_cast<QTabWidget *>(h.window->centralWidget());
        tabs->setCurrentWidget(h.window->tab_mods);
        QCOMPARE(h.tools->count->text(), QStringLiteral("3 mods, 3 switched on"));
        h.list()->item(1)->setCheckState(Qt::Unchecked); // Beta Armor off
        QCOMPARE(h.tools->count->text(), QStringLiteral("3 mods, 2 switched on"));

        // Focus and key events need an active window, so the test waits for it before pressing
        // Ctrl+F.
        QApplication::setActiveWindow(h.window.get());
        QVERIFY(QTest::qWaitForWindowActive(h.window.get()));
        h.list()->setFocus();
        QTest::keyClick(h.list(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(h.tools->filter->hasFocus());
        h.list()->setCurrentRow(2);
        // Matches across the blank and without regard to case: "a w" is found in "Alpha
        // Weapons.zip", while Beta Armor holds "a a" and Gamma Textures "a t".
        QTest::keyClicks(h.tools->filter, QStringLiteral("a w"));
        QCOMPARE(h.shown(), QStringList{"Alpha Weapons.zip"});
        QCOMPARE(h.list()->currentRow(), -1); // the selected line went out of sight
        // With no current line there is nothing to uninstall; an enabled button here would act on
        // a mod the player can't see.
        QVERIFY(!h.window->findChild<UninstallActions *>()->uninstall_button->isEnabled());
        // The filter changes only how many are shown; the number switched on still counts the
        // whole list, hidden lines included.
        QCOMPARE(h.tools->count->text(), QStringLiteral("Showing 1 of 3 mods, 2 switched on"));
        h.tools->filter->clear();
        QTest::keyClicks(h.tools->filter, QStringLiteral("ARMOR"));
        QCOMPARE(h.shown(), QStringList{"Beta Armor.zip"});
        // The filter holds through a change of the list.
        h.list()->item(1)->setCheckState(Qt::Checked);
        QCOMPARE(h.shown(), QStringList{"Beta Armor.zip"});
        QCOMPARE(h.tools->count->text(), QStringLiteral("Showing 1 of 3 mods, 3 switched on"));
        h.tools->filter->clear();
        QCOMPARE(h.shown(), h.names());
    }

    void moves_from_the_menu_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("order");
        const QStringList unmoved{"Alpha Weapons.zip", "Beta Armor.zip", "Gamma Textures.zip"};
        QTest::newRow("to the bottom") << 0 << "Move to bottom" << ""
                                       << QStringList{"Beta Armor.zip", "Gamma Textures.zip", "Alpha Weapons.zip"};
        QTest::newRow("to the top") << 2 << "Move to top" << ""
                                    << QStringList{"Gamma Textures.zip", "Alpha Weapons.zip", "Beta Armor.zip"};
        // The answer " 2 " carries blanks to show that they are ignored. Positions count from 1,
        // so Alpha Weapons goes from row 0 to row 1.
        QTest::newRow("to a position") << 0 << "Move to position\u2026" << " 2 "
                                       << QStringList{"Beta Armor.zip", "Alpha Weapons.zip", "Gamma Textures.zip"};
        QTest::newRow("to no position") << 0 << "Move to position\u2026" << "4" << unmoved;
        // "-" is a mark for the test itself: no answer is queued, so the prompt returns nullopt as
        // a cancel does.
        QTest::newRow("cancelled") << 0 << "Move to position\u2026" << "-" << unmoved;
    }

    // The moves are Move Up's: the files follow at once and the order is saved.
    void moves_from_the_menu()
    {
        QFETCH(int, row);
        QFETCH(QString, entry);
        QFETCH(QString, answer);
        QFETCH(QStringList, order);
        Harness h;
        if (answer != "-" && !answer.isEmpty())
            h.answers << answer;
        h.pick(row, entry);
        QCOMPARE(h.names(), order);
        // Each archive's shared.ini holds the mod's name without ".zip", so the last name in the
        // order, cut at the dot, must be the file's content. With Alpha moved to the bottom it
        // reads "Alpha Weapons".
        QCOMPARE(h.shared(), order.last().section('.', 0, 0).toUtf8());
        const QByteArray saved = read_file(config_path());
        // Compares where neighbouring names first occur in the settings text, which shows the
        // saved order without parsing the JSON.
        for (int i = 1; i < order.size(); ++i)
            QVERIFY(saved.indexOf(order[i - 1].toUtf8()) < saved.indexOf(order[i].toUtf8()));
        // The prompt is filled with the line's present position: row 0 is offered as 1.
        if (entry.startsWith("Move to position"))
            QCOMPARE(h.asked, QStringList{"Move to Position|Position, from 1 (the top) to 3:|" + QString::number(row + 1)});
        if (answer == "4")
            QCOMPARE(h.window->mods_status->text(),
                     QStringLiteral("Status: Error - 4 is no position in the list, which has positions 1 to 3"));
        const QStringList unmoved{"Alpha Weapons.zip", "Beta Armor.zip", "Gamma Textures.zip"};
        if (order != unmoved) // the moved line stays the current one
            QCOMPARE(h.list()->currentRow(), order.indexOf(unmoved[row]));
    }

    // A name of the player's own shows on the line; the record, and the
    // settings file, stay exactly as they were.
    void rename_shows_a_name_of_ours()
    {
        Harness h;
        const QByteArray settings = read_file(config_path());
        // Blanks at the ends go and runs inside shrink to one, so this becomes "My Guns" below.
        h.answers << QStringLiteral("  My   Guns ");
        h.pick(0, QStringLiteral("Rename\u2026"));
        QCOMPARE(h.asked.size(), 1);
        QVERIFY(h.asked[0].endsWith("|Alpha Weapons.zip"));
        QCOMPARE(h.names(), (QStringList{"My Guns", "Beta Armor.zip", "Gamma Textures.zip"}));
        QVERIFY(h.list()->item(0)->text().startsWith(QStringLiteral("My Guns (installed: ")));
        QVERIFY(h.list()->item(0)->toolTip().contains(QStringLiteral("installed as Alpha Weapons.zip")));
        QCOMPARE(h.window->mods_status->text(), QStringLiteral("Status: Renamed Alpha Weapons.zip to My Guns"));
        // The record keeps the archive's name; the new name is kept apart from it, in the file
        // display_names_file() gives.
        QCOMPARE(h.window->mod_list[0].name(), QStringLiteral("Alpha Weapons.zip"));
        QCOMPARE(read_file(config_path()), settings);
        QVERIFY(QFileInfo::exists(display_names_file()));
        QVERIFY(display_names_file().startsWith(QDir::homePath()));

        // The filter finds it by either name; a new window shows it too, and it follows a move.
        QTest::keyClicks(h.tools->filter, QStringLiteral("guns"));
        QCOMPARE(h.shown(), QStringList{"My Guns"});
        h.tools->filter->clear();
        QTest::keyClicks(h.tools->filter, QStringLiteral("weapons"));
        QCOMPARE(h.shown(), QStringList{"My Guns"});
        h.tools->filter->clear();
        h.pick(0, QStringLiteral("Move to bottom"));
        QCOMPARE(h.names(), (QStringList{"Beta Armor.zip", "Gamma Textures.zip", "My Guns"}));
        // Built while the first window is still open, so it can know the name and the new order
        // only from the files.
        ModManager again;
        QCOMPARE(again.mod_list_widget->item(2)->text().section(" (installed: ", 0, 0), QStringLiteral("My Guns"));

        // An empty name gives the mod its own back.
        h.answers << QString();
        // The queued empty string is an answer, not a cancel, so the rename goes through and
        // clears the name.
        h.pick(2, QStringLiteral("Rename\u2026"));
        QCOMPARE(h.names().last(), QStringLiteral("Alpha Weapons.zip"));
        QCOMPARE(h.window->mods_status->text(), QStringLiteral("Status: Alpha Weapons.zip shows its own name again"));
        // The entry is gone from the file's names, not kept with an empty value.
        QVERIFY(DisplayNames::read().empty());
    }
};

OZMAREL_WINDOW_TEST_MAIN(TestModListTools)

} // namespace tst_mod_list_tools

#include "tst_mod_list_tools.moc"
