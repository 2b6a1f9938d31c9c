/*
 * Tests the main window as a player meets it: start, settings, choosing folders, layout,
 * installing, failing, and removal from the list. Most tests prepare a fresh home with a settings
 * file, then build a Harness, whose window reads that home at once, so the files must be there
 * first. The Harness answers dialogs from its fields and records questions, start folders and
 * message boxes. Tests press buttons or emit signals, then compare the status line, the list, the
 * settings file's bytes and the game folder's tree. Later tests add an interrupted installation
 * and other programs working on the same game folder.
 */
#include "busy_window.h"
#include "mod_manager.h"
#include "mod_switch_actions.h"
#include "game/game_folder.h"
#include "install/installer.h"
#include "install/profile.h"
#include "settings/settings_file.h"
#include "support/bench_run.h"
#include "support/fake_fomod_archive.h"
#include "support/folder_holder.h"
#include "support/folder_tree.h"
#include "support/game_fixture.h"
#include "support/window_test_main.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QScrollArea>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>

#include <memory>

namespace tst_mod_manager {

using namespace ozmarel;

// The exact bytes of a saved file with no mods and no game folder: two blanks of indent, null for
// the path and no newline at the end.
const QByteArray kSmallest("{\n  \"mods\": [],\n  \"fnv_path\": null\n}");

QString config_path()
{
    return QDir::homePath() + QStringLiteral("/.config/ozmarel.json");
}

// Both arguments are raw JSON, so a path must bring its own quotes while null comes bare. Giving
// both to one arg() call fills them in a single pass, so a percent sign with a digit in the path
// is not taken for a placeholder.
QByteArray settings_json(const QString &fnv_path_json, const QString &mods_json = QStringLiteral("[]"))
{
    return QStringLiteral("{\"mods\": %1, \"fnv_path\": %2}").arg(mods_json, fnv_path_json).toUtf8();
}

// A window whose dialogs are answered by the test and whose boxes are recorded.
struct Harness {
    // Built before the constructor's body sets the prompts, so a dialog opened while the window is
    // being constructed would not be recorded. Settings and game folders have to exist before the
    // Harness does.
    std::unique_ptr<ModManager> window = std::make_unique<ModManager>();
    QStringList boxes;     // "Title|Text" of every message box, in order
    QStringList questions; // "Title|Text" of every question
    QStringList starts;    // the folder each file or folder dialog opened in
    QString file_answer;   // what the file dialog returns ("" = cancelled)
    QString folder_answer; // what the folder dialog returns ("" = cancelled)
    // By default the questions are answered yes and a second installation goes beside the first; a
    // test that wants another course sets these before it acts.
    bool confirm_answer = true;
    ReinstallAnswer reinstall_answer = ReinstallAnswer::Beside;

    // The lambdas keep this and read the answer fields when they are called, so a test can change
    // an answer between two clicks. The Harness must not be moved, or they would go on using the
    // old object.
    Harness()
    {
        UserPrompts &p = window->prompts;
        p.reinstall = [this](QWidget *parent, const QString &name) {
            QCOMPARE_parent(parent);
            // The word "reinstall" is the test's own mark, as this prompt is handed only the mod's
            // name and no title.
            questions << QStringLiteral("reinstall|") + name;
            return reinstall_answer;
        };
        p.open_file = [this](QWidget *parent, const QString &caption, const QString &filter, const QString &start) {
            QCOMPARE_parent(parent);
            questions << caption + QLatin1Char('|') + filter;
            // Recorded on cancelled dialogs too, so starts holds one entry for each file or folder
            // dialog opened.
            starts << start;
            return file_answer;
        };
        p.existing_folder = [this](QWidget *parent, const QString &caption, const QString &start) {
            QCOMPARE_parent(parent);
            questions << caption;
            starts << start;
            return folder_answer;
        };
        p.confirm = [this](QWidget *parent, const QString &title, const QString &text) {
            QCOMPARE_parent(parent);
            questions << title + QLatin1Char('|') + text;
            return confirm_answer;
        };
        p.information = [this](QWidget *, const QString &title, const QString &text) {
            boxes << title + QLatin1Char('|') + text;
        };
        p.critical = [this](QWidget *, const QString &title, const QString &text) {
            // Goes into the same list as the information boxes, which keeps the order across both
            // kinds; the title tells an error from a success.
            boxes << title + QLatin1Char('|') + text;
        };
    }

    void QCOMPARE_parent(QWidget *parent) const
    {
        // Stops the whole run. A QCOMPARE here would only return from this helper, and the
        // dialog's lambda would go on to give its answer.
        if (parent != window.get())
            qFatal("a dialog was opened without the window as its parent");
    }

    QPushButton *button(const QString &text) const
    {
        // Looks through the children at all depths and takes the first button whose text matches
        // exactly. A missing button ends the run, so callers can use the result without a null
        // check.
        for (QPushButton *b : window->findChildren<QPushButton *>())
            if (b->text() == text)
                return b;
        qFatal("no button %s", qPrintable(text));
    }

    void install(const QString &source)
    {
        window->input->setText(source);
        // click() runs the connected slots before it returns, so a test can read the status line
        // straight after install().
        button(QStringLiteral("Install Mod"))->click();
    }

    QStringList lines() const
    {
        QStringList result;
        for (int i = 0; i < window->mod_list_widget->count(); ++i)
            result << window->mod_list_widget->item(i)->text();
        return result;
    }

    void double_click(int row)
    {
        // Sends the signal itself instead of a mouse event, so the tab need not be shown and the
        // line needs no place on screen. The row must exist, as item() gives null beyond the end.
        Q_EMIT window->mod_list_widget->itemDoubleClicked(window->mod_list_widget->item(row));
    }
};

QString make_game_folder()
{
    const QString game = QDir::homePath() + QStringLiteral("/Games/Fallout New Vegas");
    // Makes the folder empty, without FalloutNV.exe. Tests that need the game to be recognised in
    // it write that file themselves.
    QDir().mkpath(game);
    return game;
}

// Home with a game folder stored in the settings file; returns the game folder.
QString home_with_game(const QString &mods_json = QStringLiteral("[]"))
{
    // The order matters: the game folder and the settings file both lie under the home, so the
    // home has to be set up before either path is worked out.
    fresh_home();
    const QString game = make_game_folder();
    write_file(config_path(), settings_json(QStringLiteral("\"%1\"").arg(game), mods_json));
    return game;
}

// Every visible label and button of the current tab that is cut: narrower
// than it asks to be, or reaching outside the window.
QStringList cut_widgets(QMainWindow &window)
{
    QStringList cut;
    const QWidget *page = qobject_cast<QTabWidget *>(window.centralWidget())->currentWidget();
    for (QWidget *widget : page->findChildren<QWidget *>()) {
        // Asks whether the widget would be seen if the window were, and leaves out what is neither
        // a label nor a button, since only those two give the text for the report.
        if (!widget->isVisibleTo(&window) || !(qobject_cast<QLabel *>(widget) || qobject_cast<QAbstractButton *>(widget)))
            continue;
        // In a scroll area, what scrolls into sight is not cut; the area itself must
        // be in the window, and nothing in it wider than its view.
        const QWidget *within = &window;
        // Starts with the whole window as the room a widget may fill; a scroll area around the
        // widget replaces it below.
        QRect room = window.rect();
        // Climbs from the parent upwards and stops at the nearest scroll area, so with nested
        // areas the innermost one decides.
        for (QWidget *up = widget->parentWidget(); up; up = up->parentWidget())
            if (auto *scroll = qobject_cast<QScrollArea *>(up)) {
                within = scroll->widget();
                // As wide as the view but as tall as the whole content, so only scrolling down is
                // allowed. With content 900 wide in a view of 600, a button reaching from 550 to
                // 650 counts as cut, while one far below the view does not.
                room = QRect(QPoint(0, 0), QSize(std::min(within->width(), scroll->viewport()->width()), within->height()));
                break;
            }
        // Measured in the coordinates of the same widget that room belongs to; mixing the window's
        // and the content's would make the comparison meaningless.
        const QRect area(widget->mapTo(within, QPoint(0, 0)), widget->size());
        const auto *label = qobject_cast<QLabel *>(widget);
        const auto *button = qobject_cast<QAbstractButton *>(widget);
        const QString text = label ? label->text() : button->text();
        // The width is held against the full size hint, the height only against the minimum one,
        // so a widget may be lower than it would like but not narrower.
        if (widget->sizeHint().width() > widget->width() || widget->minimumSizeHint().height() > widget->height()
            || !room.contains(area))
            cut << QStringLiteral("%1 \"%2\" at %3,%4 %5x%6 wants %7x%8")
                       .arg(QString::fromLatin1(widget->metaObject()->className()), text.left(40))
                       .arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height())
                       .arg(widget->sizeHint().width()).arg(widget->sizeHint().height());
    }
    return cut;
}

QString records_json(const QStringList &names)
{
    // All records get the same fixed date, so the expected lines can be written out in full. Names
    // go into the JSON as they are, so one with a quote or backslash would break it.
    QStringList records;
    for (const QString &name : names)
        records << QStringLiteral("{\"name\": \"%1\", \"file\": \"/m/%1\", \"date\": \"2026-01-01 10:00\"}").arg(name);
    return QLatin1Char('[') + records.join(QLatin1Char(',')) + QLatin1Char(']');
}

class ModManagerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void first_start()
    {
        const QString home = fresh_home();
        Harness h;
        ModManager &w = *h.window;
        QCOMPARE(w.windowTitle(), QStringLiteral("Ozmarel (Linux) v0.3"));
        QCOMPARE(w.geometry(), QRect(300, 300, 800, 600));
        auto *tabs = qobject_cast<QTabWidget *>(w.centralWidget());
        QVERIFY(tabs);
        QCOMPARE(tabs->currentIndex(), 0);
        QCOMPARE(tabs->tabText(0), QStringLiteral("Install Mods"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("Installed Mods"));
        QCOMPARE(w.path_label->text(), QStringLiteral("FNV Path: Not set"));
        QCOMPARE(w.status->text(), QStringLiteral("Status: Ready"));
        QCOMPARE(w.status->alignment(), Qt::AlignCenter);
        QCOMPARE(w.input->placeholderText(), QStringLiteral("Enter Nexus Mod ID or local file path"));
        QCOMPARE(w.mod_list_widget->count(), 0);
        // A start that finds nothing must also leave nothing: the home is still empty, without
        // even a settings file.
        QCOMPARE(folder_tree(home), FolderTree());
    }

    // The list fills only when first shown or reached; reached before any
    // showing, it holds every record, and the tab then shows the same lines.
    void list_holds_every_record_before_the_tab_is_shown()
    {
        home_with_game(records_json({"A", "B", "C"}));
        Harness h;
        const QStringList expected{"A (installed: 2026-01-01 10:00)", "B (installed: 2026-01-01 10:00)",
                                   "C (installed: 2026-01-01 10:00)"};
        // Checked before the lines are read, to prove that reading them, and not showing the tab,
        // is what filled the list.
        QVERIFY(!h.window->tab_mods->isVisible());
        QCOMPARE(h.lines(), expected);
        qobject_cast<QTabWidget *>(h.window->centralWidget())->setCurrentWidget(h.window->tab_mods);
        h.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
        // The same three lines again, so showing the tab neither adds them a second time nor drops
        // one.
        QCOMPARE(h.lines(), expected);
    }

    void default_game_folder_detected_without_saving()
    {
        const QString home = fresh_home();
        const QString game = default_game_folder(home);
        QDir().mkpath(game);
        Harness h;
        QCOMPARE(h.window->path_label->text(), QStringLiteral("FNV Path: ") + game);
        // A folder that was only found is shown but not stored; the file appears once something is
        // saved.
        QVERIFY(!QFileInfo::exists(config_path()));
    }

    void start_with_settings_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<bool>("game_at_default");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QStringList>("lines");

        // A stored path wins even when it is gone and a game lies at the default place, so the
        // player's choice is not replaced silently.
        QTest::newRow("stored folder that no longer exists")
            << settings_json(QStringLiteral("\"/gone/F\u00e9NV dir\"")) << true
            << QStringLiteral("FNV Path: /gone/F\u00e9NV dir") << QStringList();
        // The word "default" is filled in by the test, because the home, and with it the default
        // folder, is made anew for each row.
        QTest::newRow("null path, game at default")
            << settings_json(QStringLiteral("null")) << true << QStringLiteral("default") << QStringList();
        QTest::newRow("empty path, game at default")
            << settings_json(QStringLiteral("\"\"")) << true << QStringLiteral("default") << QStringList();
        QTest::newRow("no members") << QByteArray("{}") << true << QStringLiteral("default") << QStringList();
        QTest::newRow("no mods member") << QByteArray(R"({"fnv_path": "/g"})") << false
                                        << QStringLiteral("FNV Path: /g") << QStringList();
        // Records with equal names keep separate lines in file order, and an empty name still gets
        // its line, which then begins with a blank.
        QTest::newRow("records in order, same and empty names")
            << settings_json(QStringLiteral("null"), records_json({"B", "A", "B", ""})) << false
            << QStringLiteral("FNV Path: Not set")
            << QStringList{"B (installed: 2026-01-01 10:00)", "A (installed: 2026-01-01 10:00)",
                           "B (installed: 2026-01-01 10:00)", " (installed: 2026-01-01 10:00)"};
    }

    void start_with_settings()
    {
        QFETCH(QByteArray, settings);
        QFETCH(bool, game_at_default);
        QFETCH(QString, label);
        QFETCH(QStringList, lines);

        const QString home = fresh_home();
        if (game_at_default)
            QDir().mkpath(default_game_folder(home));
        QVERIFY(write_file(config_path(), settings));
        Harness h;
        if (label == QLatin1String("default"))
            label = QStringLiteral("FNV Path: ") + default_game_folder(home);
        QCOMPARE(h.window->path_label->text(), label);
        QCOMPARE(h.lines(), lines);
        QCOMPARE(h.window->status->text(), QStringLiteral("Status: Ready"));
        // Compared byte for byte: opening the window must not rewrite the file, not even to add
        // members it lacks.
        QCOMPARE(read_file(config_path()), settings);
    }

    // main starts the reading before QApplication exists and hands it over.
    void start_from_a_reading_ahead()
    {
        fresh_home();
        // Non-ASCII letters in both the path and a record name show that the text is read as UTF-8
        // on this way in as well.
        const QByteArray settings =
            settings_json(QStringLiteral("\"/g/F\u00e9NV\""), records_json({"B", "\u00c4"}));
        QVERIFY(write_file(config_path(), settings));
        // The reading is started after the file is written and passed straight to the constructor.
        // Path, list and status must come out as they do when the window reads for itself.
        ModManager window(ModManager::read_settings_ahead());
        QCOMPARE(window.path_label->text(), QStringLiteral("FNV Path: /g/F\u00e9NV"));
        QCOMPARE(window.mod_list_widget->count(), 2);
        QCOMPARE(window.mod_list_widget->item(1)->text(), QStringLiteral("\u00c4 (installed: 2026-01-01 10:00)"));
        QCOMPARE(window.status->text(), QStringLiteral("Status: Ready"));
        QCOMPARE(read_file(config_path()), settings);
    }

    void bad_settings_keep_the_file_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::newRow("not JSON") << QByteArray("{\"mods\": [}");
        QTest::newRow("top level not an object") << QByteArray("[1, 2]");
        // Here the JSON itself is sound and holds a path, but the wrong type of "mods" makes the
        // whole file count as bad.
        QTest::newRow("mods not an array") << QByteArray(R"({"mods": "A.zip", "fnv_path": "/g"})");
    }

    void bad_settings_keep_the_file()
    {
        QFETCH(QByteArray, settings);
        fresh_home();
        QVERIFY(write_file(config_path(), settings));
        Harness h;
        // The window opens with an empty list and tells the error on its status line, instead of
        // refusing to start.
        QCOMPARE(h.lines(), QStringList());
        QVERIFY2(h.window->status->text().startsWith(QStringLiteral("Status: Error - Settings file ")),
                 qPrintable(h.window->status->text()));
        QCOMPARE(read_file(config_path()), settings);
        // The copy is made at the start, before anything can save over the original; without it
        // the next save would destroy what the player might still repair.
        QCOMPARE(read_file(config_path() + QStringLiteral(".bad")), settings);

        // The next save replaces the file, but the copy stays.
        h.folder_answer = QStringLiteral("/chosen");
        h.button(QStringLiteral("Change Path"))->click();
        QCOMPARE(read_file(config_path()), QByteArray("{\n  \"mods\": [],\n  \"fnv_path\": \"/chosen\"\n}"));
        QCOMPARE(read_file(config_path() + QStringLiteral(".bad")), settings);
    }

    void change_path()
    {
        fresh_home();
        Harness h;
        // A null string is how the folder dialog reports a cancel. The label stays, and no
        // settings file is made.
        h.folder_answer = QString();
        h.button(QStringLiteral("Change Path"))->click();
        QCOMPARE(h.questions, QStringList{"Select Fallout New Vegas Folder"});
        QCOMPARE(h.window->path_label->text(), QStringLiteral("FNV Path: Not set"));
        QVERIFY(!QFileInfo::exists(config_path()));

        h.folder_answer = QStringLiteral("/games/F NV \u00e9");
        h.button(QStringLiteral("Change Path"))->click();
        QCOMPARE(h.window->path_label->text(), QStringLiteral("FNV Path: /games/F NV \u00e9"));
        QCOMPARE(read_file(config_path()),
                 QByteArray("{\n  \"mods\": [],\n  \"fnv_path\": \"/games/F NV \\u00e9\"\n}"));
        // Kept, since the user may know better, but not without a word.
        QCOMPARE(h.window->status->text(),
                 QStringLiteral("Status: No FalloutNV.exe in /games/F NV \u00e9. Kept as the game folder; choose "
                                "another with Change Path if this is not the game's folder"));
        // Both dialogs began with no folder, since the first was cancelled and the second opened
        // before its own choice was stored.
        QCOMPARE(h.starts, (QStringList{QString(), QString()}));

        // The dialog opens in the folder set; one holding the game changes nothing else.
        const QString game = make_game_folder();
        // Written in lower case on purpose: the game is recognised whatever the case of the file's
        // name.
        write_file(game + QStringLiteral("/falloutnv.exe"), "exe");
        // Clears the warning from the step before, so that finding Ready afterwards proves the new
        // choice set no message.
        h.window->status->setText(QStringLiteral("Status: Ready"));
        h.folder_answer = game;
        h.button(QStringLiteral("Change Path"))->click();
        QCOMPARE(h.starts.last(), QStringLiteral("/games/F NV \u00e9"));
        QCOMPARE(h.window->path_label->text(), QStringLiteral("FNV Path: ") + game);
        QCOMPARE(h.window->status->text(), QStringLiteral("Status: Ready"));
    }

    void change_path_with_failing_save()
    {
        const QString home = fresh_home();
        // With a plain file in the place of .config, the folder for the settings can't be made, so
        // the save must fail.
        QVERIFY(write_file(home + QStringLiteral("/.config"), "a file, not a folder"));
        Harness h;
        h.folder_answer = QStringLiteral("/games/FNV");
        h.button(QStringLiteral("Change Path"))->click();
        QCOMPARE(h.window->path_label->text(), QStringLiteral("FNV Path: /games/FNV"));
        // The choice holds for this run although it was not stored; only the status line tells of
        // the failure, without a message box.
        QCOMPARE(h.window->fnv_path, std::optional<QString>(QStringLiteral("/games/FNV")));
        QVERIFY2(h.window->status->text().startsWith(QStringLiteral("Status: Error - ")),
                 qPrintable(h.window->status->text()));
        QVERIFY(h.boxes.isEmpty());
    }

    void browse_file()
    {
        fresh_home();
        Harness h;
        h.window->input->setText(QStringLiteral("typed"));
        h.file_answer = QString();
        h.button(QStringLiteral("Browse Local File"))->click();
        // A cancelled dialog must not wipe what the player had typed.
        QCOMPARE(h.window->input->text(), QStringLiteral("typed"));
        QCOMPARE(h.questions, QStringList{"Select Mod File|Mod Files (*.zip *.rar *.7z)"});

        h.file_answer = QStringLiteral("/mods/Pack.rar");
        h.button(QStringLiteral("Browse Local File"))->click();
        QCOMPARE(h.window->input->text(), QStringLiteral("/mods/Pack.rar"));
    }

    // Browse opens in Downloads, then where the last file was picked, remembered
    // in a file of our own and never in the settings file.
    void browse_starts_in_downloads_then_the_last_folder()
    {
        const QString home = fresh_home();
        // Unset so that the remembered folder is written under the test's home, in .local/share,
        // where the check near the end looks for it.
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("XDG_CONFIG_HOME");
        Harness h;
        h.button(QStringLiteral("Browse Local File"))->click();
        QCOMPARE(h.starts, QStringList{home}); // no Downloads folder yet
        QDir().mkpath(home + QStringLiteral("/Downloads"));
        h.button(QStringLiteral("Browse Local File"))->click();
        QCOMPARE(h.starts.last(), home + QStringLiteral("/Downloads"));

        const QString mods = home + QStringLiteral("/My Mods");
        QDir().mkpath(mods);
        // Only the folder exists, not the archive: what is remembered is the folder of the path
        // the dialog returned.
        h.file_answer = mods + QStringLiteral("/Pack.7z");
        h.button(QStringLiteral("Browse Local File"))->click();
        // A second window has nothing but the files to learn from, so its start folder proves that
        // the first one stored it.
        Harness again;
        again.button(QStringLiteral("Browse Local File"))->click();
        QCOMPARE(again.starts, QStringList{mods});
        QVERIFY(QFileInfo::exists(home + QStringLiteral("/.local/share/ozmarel/window-state.json")));
        QVERIFY(!QFileInfo::exists(config_path()));

        QDir(mods).removeRecursively(); // a folder gone: Downloads again
        again.button(QStringLiteral("Browse Local File"))->click();
        QCOMPARE(again.starts.last(), home + QStringLiteral("/Downloads"));
    }

    // A first start that finds no game says what to do, beside the path: the
    // status line keeps its "Status: Ready".
    void first_start_without_a_game_points_at_change_path_data()
    {
        QTest::addColumn<bool>("with_steam");
        QTest::addColumn<QString>("hint");
        QTest::newRow("no Steam") << false
                                  << "No game folder was found, as Steam is not installed for this user: choose the "
                                     "folder that holds FalloutNV.exe with \"Change Path\".";
        QTest::newRow("Steam without the game")
            << true
            << "No game folder was found: Steam's libraries hold no Fallout: New Vegas. Choose the folder that holds "
               "FalloutNV.exe with \"Change Path\".";
    }

    void first_start_without_a_game_points_at_change_path()
    {
        QFETCH(bool, with_steam);
        QFETCH(QString, hint);
        const QString home = fresh_home();
        // An empty steamapps folder is enough to count as Steam being installed, which leads to
        // the other hint.
        if (with_steam)
            QVERIFY(QDir().mkpath(home + QStringLiteral("/.local/share/Steam/steamapps")));
        Harness h;
        ModManager &w = *h.window;
        // The window has to be shown, because isVisible() is false for a child of a hidden window
        // whatever its own state.
        w.show();
        QCOMPARE(w.status->text(), QStringLiteral("Status: Ready"));
        QCOMPARE(w.path_label->text(), QStringLiteral("FNV Path: Not set"));
        QCOMPARE(w.path_hint->text(), hint);
        QVERIFY(w.path_hint->isVisible());

        h.folder_answer = make_game_folder();
        h.button(QStringLiteral("Change Path"))->click();
        // The chosen folder holds no FalloutNV.exe, yet the hint goes: it is about having no
        // folder, not about having a wrong one.
        QVERIFY(!w.path_hint->isVisible());
    }

    void layout_fits_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("640x480") << QSize(640, 480);
        QTest::newRow("1920x1080") << QSize(1920, 1080);
    }

    // Nothing is cut on any tab, however long the texts, and no text makes
    // the window grow.
    void layout_fits()
    {
        QFETCH(QSize, size);
        // The folder's name has 200 letters without a blank, so the path label can't be saved by
        // wrapping between words. The settings are then written again to name this longer path.
        const QString game = home_with_game(records_json({"A", "B"})) + QStringLiteral("/") + QString(200, QLatin1Char('x'));
        QDir().mkpath(game);
        write_file(config_path(), settings_json(QStringLiteral("\"%1\"").arg(game), records_json({"A", "B"})));
        Harness h;
        ModManager &w = *h.window;
        w.resize(size);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto *tabs = qobject_cast<QTabWidget *>(w.centralWidget());
        const QString long_status = QStringLiteral("Status: Error - Cannot write ") + game
                                    + QStringLiteral("/Data/textures/") + QString(300, QLatin1Char('y'));
        // The first round measures the short texts the window starts with. The second repeats all
        // tabs with the long status set on both lines, which also shows whether a text set later
        // pushes the layout about.
        for (int round = 0; round < 2; ++round) {
            for (int tab = 0; tab < tabs->count(); ++tab) {
                tabs->setCurrentIndex(tab);
                // Lets the layout of the newly chosen tab settle; sizes read before that could be
                // those of a tab not yet laid out.
                QApplication::processEvents();
                QCOMPARE(w.size(), size);
                const QStringList cut = cut_widgets(w);
                QVERIFY2(cut.isEmpty(), qPrintable(tabs->tabText(tab) + QStringLiteral(": ") + cut.join(QStringLiteral("; "))));
            }
            w.status->setText(long_status);
            w.mods_status->setText(long_status);
        }
        // The label gives back the full text although it paints a shortened one, so other code can
        // go on comparing text().
        QCOMPARE(w.status->text(), long_status);
        QCOMPARE(w.status->toolTip(), long_status); // cut short on screen, whole in the tooltip
        QCOMPARE(w.path_label->text(), QStringLiteral("FNV Path: ") + game);
        // Only the narrow window is sure to shorten the path, and so only there must the tooltip
        // hold it whole.
        if (size.width() < 1000)
            QCOMPARE(w.path_label->toolTip(), w.path_label->text());
        // A button keeps its own width in a wide window.
        QVERIFY(h.button(QStringLiteral("Change Path"))->width() < 2 * h.button(QStringLiteral("Change Path"))->sizeHint().width());
        // Mod Source: sits by its field.
        QLabel *source = nullptr;
        for (QLabel *label : w.tab_install->findChildren<QLabel *>())
            if (label->text() == QStringLiteral("Mod Source:"))
                source = label;
        QVERIFY(source);
        // Compares the vertical centres and allows less than one field's height between them,
        // which rules out the label standing a row above or below.
        QVERIFY(std::abs(source->geometry().center().y() - w.input->geometry().center().y()) < w.input->height());
    }

    // Return in the source field installs; Alt and a button's letter presses it.
    void keyboard_starts_the_installation()
    {
        fresh_home();
        Harness h;
        h.window->show();
        // Return and the Alt keys reach their targets only in an active window, so the test waits
        // until it is.
        QApplication::setActiveWindow(h.window.get());
        QVERIFY(QTest::qWaitForWindowActive(h.window.get()));
        h.window->input->setFocus();
        QTest::keyClick(h.window->input, Qt::Key_Return);
        // With no game folder set, this error is proof enough that the installation was started,
        // and no archive is needed.
        QCOMPARE(h.window->status->text(), QStringLiteral("Status: Error - No FNV path set!"));
        h.window->status->setText(QStringLiteral("Status: Ready"));
        QTest::keyClick(h.window.get(), Qt::Key_I, Qt::AltModifier);
        // A shortcut presses its button as a click would look: shortly after.
        QTRY_COMPARE_WITH_TIMEOUT(h.window->status->text(), QStringLiteral("Status: Error - No FNV path set!"), 30000);
        QTest::keyClick(h.window.get(), Qt::Key_B, Qt::AltModifier);
        QTRY_COMPARE_WITH_TIMEOUT(h.questions.size(), 1, 30000);
        QCOMPARE(h.questions.last(), QStringLiteral("Select Mod File|Mod Files (*.zip *.rar *.7z)"));
        QCOMPARE(h.button(QStringLiteral("Install Mod"))->text(), QStringLiteral("Install Mod"));
    }

    void checks_before_installing_data()
    {
        QTest::addColumn<bool>("with_game");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("status");
        // With both missing, the game folder is named first; this row fixes the order of the two
        // checks.
        QTest::newRow("no folder, no source") << false << QString() << "Status: Error - No FNV path set!";
        QTest::newRow("no folder") << false << QStringLiteral("/m/a.zip") << "Status: Error - No FNV path set!";
        // Blanks and tabs alone count as no source.
        QTest::newRow("blank source") << true << QStringLiteral(" \t ") << "Status: Error - No mod specified!";
    }

    void checks_before_installing()
    {
        QFETCH(bool, with_game);
        QFETCH(QString, source);
        QFETCH(QString, status);
        if (with_game)
            home_with_game();
        else
            fresh_home();
        const QByteArray settings_before = read_file(config_path());
        Harness h;
        h.install(source);
        QCOMPARE(h.window->status->text(), status);
        QVERIFY(h.boxes.isEmpty());
        QVERIFY(h.window->mod_list.empty());
        // A refused installation must not touch the settings, whether or not there was a file
        // before.
        QCOMPARE(read_file(config_path()), settings_before);
    }

    void install_local_archive()
    {
        const QString game = home_with_game();
        const QString archive = QDir::homePath() + QStringLiteral("/Mods/Pack.zip");
        QVERIFY(write_zip(archive, {{"Pack.esp", "plugin"}, {"Textures/a.dds", "texture"}}));
        Harness h;
        // The blanks and the tab around the path must be gone from the record too, which the
        // "file" check below shows.
        h.install(QStringLiteral("  ") + archive + QStringLiteral(" \t"));

        QCOMPARE(h.window->status->text(), QStringLiteral("Status: Installed Pack.zip!"));
        QCOMPARE(h.boxes, QStringList{"Success|Mod installed successfully!" + plugins_not_activated_note(game)});
        // The whole tree is compared, so a stray extra file fails as well. Names that end in a
        // slash are folders and hold no content.
        QCOMPARE(folder_tree(game + QStringLiteral("/Data")),
                 (FolderTree{{"Pack.esp", "plugin"}, {"Textures/", {}}, {"Textures/a.dds", "texture"}}));
        QCOMPARE(h.window->mod_list.size(), std::size_t(1));
        const auto &record = h.window->mod_list.front().json();
        QCOMPARE(QString::fromStdString(record["name"]), QStringLiteral("Pack.zip"));
        QCOMPARE(QString::fromStdString(record["file"]), archive);
        const QString date = QString::fromStdString(record["date"]);
        // The date is the time of the installation, so the test checks its form and then builds
        // the expected line from the record.
        QVERIFY2(QDateTime::fromString(date, QStringLiteral("yyyy-MM-dd HH:mm")).isValid(), qPrintable(date));
        QCOMPARE(h.lines(), QStringList{QStringLiteral("Pack.zip (installed: ") + date + QLatin1Char(')')});
        QVERIFY(read_file(config_path()).contains("\"file\": \"" + archive.toUtf8() + "\""));

        // The same archive again, beside: files replaced, a second record.
        QVERIFY(write_zip(archive, {{"Pack.esp", "plugin v2"}}));
        h.install(archive);
        // The list holds one question after two installations: the first found no mod of that name
        // and asked nothing.
        QCOMPARE(h.questions, QStringList{"reinstall|Pack.zip"});
        QCOMPARE(read_file(game + QStringLiteral("/Data/Pack.esp")), QByteArray("plugin v2"));
        // Beside means that the earlier record stays, so the one archive now has two lines with
        // the same name.
        QCOMPARE(h.lines().size(), 2);
        QCOMPARE(h.window->mod_list[1].name(), QStringLiteral("Pack.zip"));

        // And once more, replacing the latest: still two lines.
        h.reinstall_answer = ReinstallAnswer::Replace;
        QVERIFY(write_zip(archive, {{"Pack.esp", "plugin v3"}}));
        h.install(archive);
        QCOMPARE(h.window->status->text(), QStringLiteral("Status: Installed Pack.zip!"));
        QCOMPARE(read_file(game + QStringLiteral("/Data/Pack.esp")), QByteArray("plugin v3"));
        // Replace swaps one record for the new one: two lines before and two after, where Beside
        // would have made three.
        QCOMPARE(h.lines().size(), 2);
        QVERIFY2(h.boxes.last().startsWith(QStringLiteral("Success|Mod replaced successfully!")),
                 qPrintable(h.boxes.last()));
    }

    // An archive with nothing the game reads is not installed as if it had:
    // nothing to install is refused, documents alone are asked about first.
    void archive_with_nothing_to_install_data()
    {
        QTest::addColumn<QList<ZipMember>>("members");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QStringList>("questions");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QStringList>("files");
        const QString refused = QStringLiteral("Mod.zip holds no file to install");
        // Told twice in the same words, on the status line and in an error box, and without
        // asking, so the yes held ready is never used.
        QTest::newRow("empty") << QList<ZipMember>{} << true << QStringList() << "Status: Error - " + refused
                               << QStringList{"Error|Failed to install mod: " + refused} << QStringList();
        // A folder entry alone is no file, so this archive is refused just like an empty one.
        QTest::newRow("folders only") << QList<ZipMember>{zip_member("Empty/", {}, 0)} << true << QStringList()
                                      << "Status: Error - " + refused
                                      << QStringList{"Error|Failed to install mod: " + refused} << QStringList();
        const QList<ZipMember> documents{zip_member("Docs Only/readme.txt", "r"), zip_member("changelog.txt", "c")};
        const QString question = QStringLiteral("Install Mod|") + documents_only_question(
                                     QStringLiteral("Mod.zip"), {"Docs Only/readme.txt", "changelog.txt"});
        // Saying no counts as a cancel: it is told on the status line and opens no box.
        QTest::newRow("documents only, declined") << documents << false << QStringList{question}
                                                  << "Status: Cancelled by user" << QStringList() << QStringList();
        // Once the player agrees, the documents go into Data under the paths they have in the
        // archive. The box carries no note on plugins, as the archive has none.
        QTest::newRow("documents only, taken")
            << documents << true << QStringList{question} << "Status: Installed Mod.zip!"
            << QStringList{"Success|Mod installed successfully!"}
            << QStringList{"Data/Docs Only/readme.txt", "Data/changelog.txt"};
    }

    void archive_with_nothing_to_install()
    {
        QFETCH(QList<ZipMember>, members);
        QFETCH(bool, answer);
        QFETCH(QStringList, questions);
        QFETCH(QString, status);
        QFETCH(QStringList, boxes);
        QFETCH(QStringList, files);
        const QString game = home_with_game();
        const QString archive = QDir::homePath() + QStringLiteral("/Mod.zip");
        QVERIFY(write_zip(archive, members));
        Harness h;
        h.confirm_answer = answer;
        h.install(archive);
        QCOMPARE(h.questions, questions);
        QCOMPARE(h.window->status->text(), status);
        QCOMPARE(h.boxes, boxes);
        QCOMPARE(h.lines().size(), files.isEmpty() ? 0 : 1);
        QStringList written;
        // Keeps the names that are really files on disk, so a failed comparison shows which ones
        // are missing.
        for (const QString &path : files)
            if (QFileInfo(game + '/' + path).isFile())
                written << path;
        QCOMPARE(written, files);
        // Being refused or declined must come before the first write; not even an empty Data
        // folder may appear.
        if (files.isEmpty())
            QVERIFY(!QFileInfo::exists(game + QStringLiteral("/Data")));
    }

    // A cancel is no error: the status line says so, and no box opens.
    void cancel_is_told_on_the_status_line_only_data()
    {
        QTest::addColumn<QString>("cancelled");
        QTest::newRow("FOMOD wizard") << "wizard";
        QTest::newRow("reinstall question") << "reinstall";
    }

    void cancel_is_told_on_the_status_line_only()
    {
        QFETCH(QString, cancelled);
        const QString game = home_with_game();
        const QString archive = QDir::homePath() + QStringLiteral("/Mod.zip");
        // A small installer script with a single required option. It is built for both rows but
        // packed only into the wizard's archive.
        const QByteArray config = module_config(
            QStringLiteral("<moduleName>Cancelled</moduleName>")
            + fomod_xml::steps(fomod_xml::step(
                QStringLiteral("Options"),
                fomod_xml::group(QStringLiteral("All"), QStringLiteral("SelectAll"),
                                 fomod_xml::plugin(QStringLiteral("A"), QStringLiteral("Required"),
                                                   fomod_xml::file(QStringLiteral("A/a.esp"),
                                                                   QStringLiteral("destination=\"a.esp\"")))))));
        // The fomod/ModuleConfig.xml member is what brings up the wizard; the other archive holds
        // one plain file and installs without it.
        QVERIFY(write_zip(archive, cancelled == "wizard"
                                       ? QList<ZipMember>{zip_member("A/a.esp", "a"), zip_member("fomod/ModuleConfig.xml", config)}
                                       : QList<ZipMember>{zip_member("a.ini", "a")}));
        Harness h;
        int wizards = 0;
        // Counting the calls proves that the cancel came from the wizard itself, and that the
        // plain archive never opened it.
        h.window->prompts.fomod_choices = [&](QWidget *, const fomod::FomodInstaller &, const fomod::ConditionContext &,
                                              const fomod::EntryReader &, const fomod::Choices &) {
            ++wizards;
            return Result<fomod::Choices>(cancelled_by_user());
        };
        // The reinstall question needs a mod of the same name, so the archive is installed once
        // first. The success box of that round is cleared, or the check for no boxes would find
        // it.
        if (cancelled == "reinstall") {
            h.install(archive);
            h.boxes.clear();
            h.reinstall_answer = ReinstallAnswer::Cancel;
        }
        h.install(archive);
        QCOMPARE(wizards, cancelled == "wizard" ? 1 : 0);
        QCOMPARE(h.window->status->text(), QStringLiteral("Status: Cancelled by user"));
        QCOMPARE(h.window->mods_status->text(), h.window->status->text());
        QCOMPARE(h.boxes, QStringList());
        // A cancelled wizard leaves no line; a cancelled reinstall leaves the one from the first
        // round.
        QCOMPARE(h.lines().size(), cancelled == "wizard" ? 0 : 1);
    }

    // What players paste into Mod Source: a file manager's quoted path, a
    // file:// URL, a path under ~/.
    void source_takes_what_players_paste_data()
    {
        QTest::addColumn<QString>("source"); // @HOME@ stands for the home folder
        QTest::newRow("plain path") << "@HOME@/Mods/My Mod \u00e9.zip";
        QTest::newRow("double quotes") << "\"@HOME@/Mods/My Mod \u00e9.zip\"";
        QTest::newRow("single quotes, blanks around") << "  '@HOME@/Mods/My Mod \u00e9.zip' ";
        // The home begins with a slash, so the result has three slashes after "file:". The escapes
        // stand for a blank and for the UTF-8 bytes of the accented letter.
        QTest::newRow("file URL, percent-encoded") << "file://@HOME@/Mods/My%20Mod%20%C3%A9.zip";
        QTest::newRow("file URL in quotes") << "'file://@HOME@/Mods/My%20Mod%20%C3%A9.zip'";
        QTest::newRow("under ~/") << "~/Mods/My Mod \u00e9.zip";
        // Quotes have to come off before the tilde is looked at, since here the text begins with a
        // quote.
        QTest::newRow("under ~/, quoted") << "\"~/Mods/My Mod \u00e9.zip\"";
    }

    void source_takes_what_players_paste()
    {
        QFETCH(QString, source);
        const QString game = home_with_game();
        const QString archive = QDir::homePath() + QStringLiteral("/Mods/My Mod \u00e9.zip");
        QVERIFY(write_zip(archive, {zip_member("a.ini", "a")}));
        Harness h;
        h.install(source.replace(QStringLiteral("@HOME@"), QDir::homePath()));
        QCOMPARE(h.window->status->text(), QStringLiteral("Status: Installed My Mod \u00e9.zip!"));
        QCOMPARE(h.window->mod_list.size(), std::size_t(1));
        QCOMPARE(h.window->mod_list[0].name(), QStringLiteral("My Mod \u00e9.zip"));
        // All spellings must end in the same plain path, so the record doesn't depend on how the
        // source was pasted.
        QCOMPARE(QString::fromStdString(h.window->mod_list[0].json()["file"].get<std::string>()), archive);
        QCOMPARE(read_file(game + QStringLiteral("/Data/a.ini")), QByteArray("a"));
    }

    // The Installed Mods tab's line tells what the last action did, whichever
    // action it was and wherever it started.
    void mods_tab_line_follows_every_action()
    {
        const QString game = home_with_game();
        const QString archive = QDir::homePath() + QStringLiteral("/A.zip");
        QVERIFY(write_zip(archive, {zip_member("a.ini", "first")}));
        Harness h;
        h.install(archive);
        QCOMPARE(h.window->mods_status->text(), QStringLiteral("Status: Installed A.zip!"));
        // Puts an older message on this line alone; the replacement that follows has to overwrite
        // it, not just leave it equal by chance.
        h.window->mods_status->setText(QStringLiteral("Status: Uninstalled Skip Intro Video"));

        QVERIFY(write_zip(archive, {zip_member("a.ini", "second")}));
        h.reinstall_answer = ReinstallAnswer::Replace;
        h.install(archive);
        QCOMPARE(read_file(game + QStringLiteral("/Data/a.ini")), QByteArray("second"));
        QVERIFY2(h.window->status->text().contains(QStringLiteral("A.zip")), qPrintable(h.window->status->text()));
        QCOMPARE(h.window->mods_status->text(), h.window->status->text());

        // The home itself holds no FalloutNV.exe, so choosing it sets a message without any
        // installation, and the Mods tab must show that one too.
        h.folder_answer = QDir::homePath();
        h.button(QStringLiteral("Change Path"))->click();
        QVERIFY(h.window->status->text().startsWith(QStringLiteral("Status: No FalloutNV.exe in ")));
        QCOMPARE(h.window->mods_status->text(), h.window->status->text());
    }

    void failed_installation_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("keyword");
        QTest::newRow("missing file") << "missing" << "No file";
        QTest::newRow("folder as source") << "folder" << "folder";
        QTest::newRow("RAR archive") << "rar" << "damaged RAR archive";
        QTest::newRow("7z archive") << "7z" << "damaged 7z archive";
        QTest::newRow("not an archive") << "text" << "ZIP";
        QTest::newRow("CRC mismatch in the second member") << "crc" << "CRC";
        QTest::newRow("encrypted member") << "encrypted" << "encrypted";
        QTest::newRow("unsupported method") << "method" << "method";
        QTest::newRow("unwritable Data folder") << "data-is-file" << "Data";
    }

    void failed_installation()
    {
        QFETCH(QString, kind);
        QFETCH(QString, keyword);
        const QString game = home_with_game();
        const QString archive = QDir::homePath() + QStringLiteral("/Mods/Bad.zip");
        QDir().mkpath(QDir::homePath() + QStringLiteral("/Mods"));
        // An older file that the damaged archive would replace; the CRC row checks that it
        // survives.
        write_file(game + QStringLiteral("/Data/second.esp"), "older file");
        // The RAR and 7z rows give the length 8 outright because their first bytes include a zero;
        // without it the array would end at that byte.
        if (kind == QLatin1String("folder"))
            QDir().mkpath(archive);
        else if (kind == QLatin1String("rar"))
            write_file(archive, QByteArray("Rar!\x1a\x07\x01\x00", 8) + QByteArray(64, 'x'));
        else if (kind == QLatin1String("7z"))
            write_file(archive, QByteArray("7z\xbc\xaf\x27\x1c\x00\x04", 8) + QByteArray(64, 'x'));
        else if (kind == QLatin1String("text"))
            write_file(archive, "just some text, not an archive");
        else if (kind == QLatin1String("crc")) {
            // The first member is sound and only the second fails, so there is already something
            // unpacked when the error shows up.
            ZipMember second{"second.esp", "new bytes"};
            second.crc = 0x12345678;
            write_zip(archive, {{"first.esp", "first"}, second});
        } else if (kind == QLatin1String("encrypted")) {
            ZipMember member{"secret.esp", "xxxxxxxxxxxx", 0};
            member.encrypted = true;
            write_zip(archive, {member});
        } else if (kind == QLatin1String("method"))
            write_zip(archive, {{"zstd.esp", "data", 93}});
        else if (kind == QLatin1String("data-is-file")) {
            // With a plain file where the Data folder belongs, a sound archive has nowhere to go.
            QDir(game + QStringLiteral("/Data")).removeRecursively();
            write_file(game + QStringLiteral("/Data"), "a file");
            write_zip(archive, {{"a.esp", "a"}});
        }
        const QByteArray settings_before = read_file(config_path());

        Harness h;
        h.install(archive);
        const QString status = h.window->status->text();
        QVERIFY2(status.startsWith(QStringLiteral("Status: Error - ")) && status.contains(keyword),
                 qPrintable(status));
        // The box must repeat the status line's description word for word, so it is cut out of the
        // status and not written down again for each row.
        const QString description = status.mid(int(qstrlen("Status: Error - ")));
        QCOMPARE(h.boxes, QStringList{QStringLiteral("Error|Failed to install mod: ") + description});
        QVERIFY(h.window->mod_list.empty());
        QCOMPARE(read_file(config_path()), settings_before);
        if (kind == QLatin1String("crc")) {
            // Neither file of the archive may remain: first.esp is absent although it was sound,
            // and second.esp has its older content.
            QCOMPARE(folder_tree(game + QStringLiteral("/Data")), (FolderTree{{"second.esp", "older file"}}));
        }
    }

    void failed_save_after_extraction()
    {
        const QString game = home_with_game();
        const QString archive = game + QStringLiteral("/A.zip");
        QVERIFY(write_zip(archive, {{"a.esp", "a"}}));
        // The window opens while the settings are still good and learns the game folder; only the
        // save after the installation is made to fail.
        Harness h;
        // A folder where the settings file should be makes every save fail.
        QFile::remove(config_path());
        QDir().mkpath(config_path());
        h.install(archive);
        QVERIFY2(h.window->status->text().startsWith(QStringLiteral("Status: Error - ")),
                 qPrintable(h.window->status->text()));
        QCOMPARE(h.boxes.size(), 1);
        QVERIFY(h.boxes.front().startsWith(QStringLiteral("Error|Failed to install mod: ")));
        // Without its record the installation is taken back whole.
        QVERIFY(h.window->mod_list.empty());
        QCOMPARE(h.lines(), QStringList());
        // The file in Data and the .ozmarel folder beside it are both taken back, so no installed
        // file is left that the list doesn't know.
        QVERIFY(!QFileInfo::exists(game + QStringLiteral("/Data/a.esp")));
        QVERIFY(!QFileInfo::exists(game + QStringLiteral("/.ozmarel")));
    }

    // The window's start takes back an installation that a kill cut short
    // before its record was saved, and says so.
    void start_rolls_back_an_interrupted_installation()
    {
        const QString game = home_with_game();
        QVERIFY(write_file(game + QStringLiteral("/Data/a.esp"), "the game's own"));
        const QString archive = QDir::homePath() + QStringLiteral("/A.zip");
        QVERIFY(write_zip(archive, {{"a.esp", "a"}, {"textures/x.dds", "x"}}));
        // Taken with the game's own a.esp in place; both the failed call and the later start must
        // lead back to exactly this tree.
        const FolderTree before = folder_tree(game);
        // The game folder as a kill just before the record's save leaves it.
        FolderTree killed;
        Profile profile(config_path());
        QVERIFY(profile.load());
        // The lambda is called when the record would be saved, with the files already in place. It
        // takes a copy of that state and then reports a failure.
        const InstallReport report = install_mod_source(profile.game_folder, archive, profile.mods, [&] {
            killed = folder_tree(game);
            return Status(Failure{QStringLiteral("killed")});
        }, {});
        QVERIFY(!report.installed());
        // A failure that the installer can see is undone at once, so the state after a kill has to
        // be put back by hand from the copy.
        QCOMPARE(folder_tree(game), before);
        QVERIFY(killed.contains(QStringLiteral("Data/textures/x.dds")));
        // Rebuilds the copied state on disk: keys that end in a slash become folders, the others
        // files with their content.
        for (auto it = killed.cbegin(); it != killed.cend(); ++it)
            it.key().endsWith(QLatin1Char('/')) ? QDir().mkpath(game + QLatin1Char('/') + it.key())
                                                : write_file(game + QLatin1Char('/') + it.key(), it.value());
        QFile::remove(game + QStringLiteral("/Data/a.esp")); // moved aside into the backup, not yet replaced
        // A half-written settings file lies beside the real one, as a cut-off save would leave it;
        // the window's start has to clear it away.
        const QString left = QFileInfo(config_path()).absolutePath() + QStringLiteral("/.ozmarel-12ab.part");
        QVERIFY(write_file(left, "half a settings file"));

        Harness h;
        QVERIFY(!QFileInfo::exists(left));
        QCOMPARE(h.window->status->text(), QStringLiteral("Status: Rolled back an interrupted installation of A.zip"));
        // The full comparison shows that a.esp came back with the game's own content and that
        // textures/ went with the mod.
        QCOMPARE(folder_tree(game), before);
        QVERIFY(h.window->mod_list.empty());
    }

    // Another program's changes while the window is open: the window acts on
    // the list as it stands, so an uninstalled mod never comes back, and a
    // change of a line that may now be another mod's is not made.
    void the_window_catches_up_with_another_program()
    {
        const QString game = home_with_game();
        const QString home = QDir::homePath();
        QVERIFY(write_zip(home + QStringLiteral("/A.zip"), {{"a.esp", "a"}}));
        QVERIFY(write_zip(home + QStringLiteral("/B.zip"), {{"b.esp", "b"}}));
        QVERIFY(write_zip(home + QStringLiteral("/C.zip"), {{"c.esp", "c"}}));
        Harness h;
        h.install(home + QStringLiteral("/A.zip"));
        h.install(home + QStringLiteral("/B.zip"));
        QCOMPARE(h.window->mod_list.size(), std::size_t(2));
        // Loads the settings file afresh on each call, so it tells what is on disk and not what
        // the window holds in memory.
        const auto listed = [] {
            QStringList names;
            const auto settings = load_settings(config_path());
            for (const ModRecord &record : settings->mods)
                names << record.name();
            return names;
        };

        // Plays the other program: it takes A.zip off the list on disk while the window still
        // shows A.zip and B.zip.
        BenchRun run = bench({"uninstall", "0"});
        QVERIFY2(run.exit_code == 0, qPrintable(run.output));
        h.install(home + QStringLiteral("/C.zip"));
        // Had the window saved its own old list, A.zip would be back here. It reads the list again
        // first and adds C.zip to that.
        QCOMPARE(listed(), (QStringList{"B.zip", "C.zip"}));
        QCOMPARE(h.window->mod_list.size(), std::size_t(2));

        run = bench({"uninstall", "0"});
        QVERIFY2(run.exit_code == 0, qPrintable(run.output));
        // On disk row 0 is now C.zip, as B.zip has just been removed. Acting on the number alone
        // would switch off the wrong mod, so the window refuses and shows the new list.
        h.window->mod_switch->set_enabled(0, false); // B.zip's line, as the window showed it
        QCOMPARE(h.window->status->text(), QStringLiteral("Status: Another program changed the list of mods; it is "
                                                          "shown as it stands now, and nothing was done"));
        QCOMPARE(h.lines().size(), 1);
        QCOMPARE(listed(), QStringList{"C.zip"});
        // C.zip's file is still in Data, which confirms that nothing was switched off.
        QCOMPARE(read_file(game + QStringLiteral("/Data/c.esp")), QByteArray("c"));
    }

    // While another program changes the game folder, the window's change
    // waits a moment, then is refused, naming it.
    void the_window_waits_for_another_program()
    {
        const QString game = home_with_game();
        const QString archive = QDir::homePath() + QStringLiteral("/A.zip");
        QVERIFY(write_zip(archive, {{"a.esp", "a"}}));
        QProcess holder;
        // The folder must be held before the installation starts, or there would be nothing to
        // wait for.
        QVERIFY(hold_folder(holder, game));
        Harness h;
        h.install(archive);
        const QString status = h.window->status->text();
        QVERIFY2(status.startsWith(QStringLiteral("Status: Error - Another program is changing the game folder ") + game
                                   + QStringLiteral(": "))
                     && status.contains(QStringLiteral("(process ")),
                 qPrintable(status));
        QVERIFY(h.window->mod_list.empty());
        holder.kill();
        // Waits for the process to be really gone, so its hold on the folder has ended before the
        // next try.
        holder.waitForFinished();
        h.install(archive);
        // The same window succeeds on the second try; being refused leaves nothing behind that
        // would block it.
        QCOMPARE(h.window->mod_list.size(), std::size_t(1));
    }

    void busy_window_drops_input()
    {
        fresh_home();
        Harness h;
        h.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
        QPushButton *browse = h.button(QStringLiteral("Browse Local File"));
        // If the click were let through, this path would land in the field, so an empty field
        // later proves that both the click and the typing were dropped.
        h.file_answer = QStringLiteral("/picked.zip");
        {
            // Lives only in this block; when it ends, the window takes input again.
            BusyWindow busy(h.window.get());
            QTest::mouseClick(browse, Qt::LeftButton);
            QTest::keyClicks(h.window->input, QStringLiteral("typed"));
            busy.paint_now();
            // Closing is refused while the window is busy, as the work under way still needs it.
            QVERIFY(!h.window->close());
        }
        // Gives events that were only held back a chance to arrive now; the field must stay empty
        // all the same.
        QCoreApplication::processEvents();
        QCOMPARE(h.window->input->text(), QString());
        QVERIFY(h.window->isVisible());
        QTest::mouseClick(browse, Qt::LeftButton);
        QCOMPARE(h.window->input->text(), QStringLiteral("/picked.zip"));
    }

    // Removal from the list.

    void remove_every_record_of_the_name_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("row");
        QTest::addColumn<QStringList>("left");
        // Removal goes by name: choosing either A takes both away and leaves B, as this row and
        // the next show from both ends.
        QTest::newRow("first of two") << QStringList{"A", "B", "A"} << 0 << QStringList{"B"};
        QTest::newRow("second of two") << QStringList{"A", "B", "A"} << 2 << QStringList{"B"};
        // Parentheses in the name resemble the "(installed: ...)" part of a line, so the name must
        // not be cut out of the text at the wrong place.
        QTest::newRow("blanks and parentheses")
            << QStringList{"My Mod (v2) [x]", "C"} << 0 << QStringList{"C"};
    }

    void remove_every_record_of_the_name()
    {
        QFETCH(QStringList, names);
        QFETCH(int, row);
        QFETCH(QStringList, left);
        const QString game = home_with_game(records_json(names));
        Harness h;
        const QString name = names[row];
        h.double_click(row);
        QCOMPARE(h.questions, QStringList{QStringLiteral("Remove Mod|Remove ") + name +
                                          QStringLiteral(" from list? (This won't delete files)")});
        QCOMPARE(h.window->status->text(), QStringLiteral("Status: Removed ") + name + QStringLiteral(" from list"));
        QStringList lines;
        for (const QString &n : left)
            lines << n + QStringLiteral(" (installed: 2026-01-01 10:00)");
        QCOMPARE(h.lines(), lines);

        // A second window reads the saved file, which shows that the removal was stored and the
        // game folder kept with it.
        Harness reopened;
        QCOMPARE(reopened.lines(), lines);
        QCOMPARE(reopened.window->path_label->text(), QStringLiteral("FNV Path: ") + game);
    }

    void answering_no_changes_nothing()
    {
        home_with_game(records_json({"A", "B"}));
        const QByteArray before = read_file(config_path());
        Harness h;
        // A message that the window would not set itself, so finding it again proves the status
        // line was not touched.
        h.window->status->setText(QStringLiteral("Status: Something earlier"));
        h.confirm_answer = false;
        h.double_click(1);
        QCOMPARE(h.questions.size(), 1);
        QCOMPARE(h.lines().size(), 2);
        QCOMPARE(h.window->status->text(), QStringLiteral("Status: Something earlier"));
        QCOMPARE(read_file(config_path()), before);
    }

    void remove_without_game_folder_writes_null()
    {
        fresh_home();
        write_file(config_path(), settings_json(QStringLiteral("null"), records_json({"A"})));
        Harness h;
        h.double_click(0);
        // The path is written as null, not as an empty string, and the emptied list as a plain
        // pair of brackets.
        QCOMPARE(read_file(config_path()), kSmallest);
    }

    void removal_keeps_extracted_files()
    {
        const QString game = home_with_game();
        const QString archive = game + QStringLiteral("/Keep.zip");
        QVERIFY(write_zip(archive, {{"keep.esp", "k"}}));
        Harness h;
        h.install(archive);
        // Taken after the installation and covering the whole game folder, so the mod's files and
        // whatever was stored beside Data must still be there after the removal.
        const FolderTree before = folder_tree(game);
        h.double_click(0);
        QCOMPARE(h.lines(), QStringList());
        QCOMPARE(folder_tree(game), before);
    }

    void removal_with_failing_save_goes_on()
    {
        home_with_game(records_json({"A", "B"}));
        Harness h;
        // Done after the window has read its two records; from here on a folder stands in the
        // file's place and saves fail.
        QFile::remove(config_path());
        QDir().mkpath(config_path());
        h.double_click(0);
        // The list in memory changes although the save failed, and only the status line tells of
        // it.
        QCOMPARE(h.lines(), QStringList{"B (installed: 2026-01-01 10:00)"});
        QVERIFY2(h.window->status->text().startsWith(QStringLiteral("Status: Error - ")),
                 qPrintable(h.window->status->text()));
        QVERIFY(h.boxes.isEmpty());
        // The program goes on: the next removal still works in memory.
        h.double_click(0);
        QCOMPARE(h.lines(), QStringList());
    }
};

OZMAREL_WINDOW_TEST_MAIN(ModManagerTest)

} // namespace tst_mod_manager

#include "tst_mod_manager.moc"
