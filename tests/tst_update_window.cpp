/*
 * Drives a real ModManager window through update checks against a local HTTPS service that gives
 * canned answers. The service is started once and announced through environment variables; a test
 * then makes a fresh home, records mods in a game folder and saves the settings before it builds
 * the window, which picks them up from there. Prompts and the opening of web pages are replaced by
 * lambdas that record the call, so nothing waits for a user. Service and environment are shared by
 * all tests, so a test that takes the key away has to put it back.
 */
#include "mod_manager.h"
#include "uninstall_actions.h"
#include "update_actions.h"
#include "nexus/nexus_client.h"
#include "settings/settings_file.h"
#include "support/https_service.h"
#include "support/folder_tree.h"
#include "support/recorded_mods.h"
#include "support/window_test_main.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>

#include <nlohmann/json.hpp>

#include <memory>

namespace tst_update_window {

using namespace ozmarel;

// "Check for Updates" on the Installed Mods tab and what it shows on the lines.

const QByteArray kKey = "window-key-31a";

// File 10 is an old version (category 4) and file 11 a main file (category 1) uploaded later, 200
// against 100. The list of file_updates is empty, so the step from 10 to 11 has to be found from
// category and upload time alone.
CannedAnswer files_with_newer_main()
{
    return CannedAnswer::json(R"({"files": [
        {"file_id": 10, "name": "Guns", "version": "1.0", "category_id": 4, "uploaded_timestamp": 100},
        {"file_id": 11, "name": "Guns Remastered", "version": "2.0", "category_id": 1, "uploaded_timestamp": 200}],
        "file_updates": []})");
}

// Tests share the service, including its request log, until one of them calls clear(); a test that
// counts requests or lists them must clear first.
class UpdateWindowTest : public QObject {
    Q_OBJECT

    TestCertificates certificates_;
    std::unique_ptr<HttpsService> api_;

private Q_SLOTS:
    // Qt Test runs this once before the first test, and a failure here skips all the tests. The
    // variables are set after start() because they announce the running service's address to
    // windows built later.
    void initTestCase()
    {
        certificates_ = TestCertificates::make_trusted();
        QVERIFY2(certificates_.error.isEmpty(), qPrintable(certificates_.error));
        api_ = std::make_unique<HttpsService>(certificates_);
        QVERIFY(api_->start());
        qputenv(NEXUS_API_BASE_VARIABLE, api_->base());
        qputenv(NEXUS_API_KEY, kKey);
    }

    // Without a key, the check asks for one, saying it is for checking for updates.
    void the_key_question_says_it_is_for_the_check()
    {
        fresh_home();
        const QString game = QDir::homePath() + QStringLiteral("/Games/FNV");
        QVERIFY(QDir().mkpath(game + QStringLiteral("/Data")));
        std::vector<ModRecord> records;
        QVERIFY(add_recorded_mod(game, records, QStringLiteral("Guns"), nexus_origin(42, 10)));
        // The settings have to be on disk before the window is built: nothing else here tells it
        // the game folder and the records.
        QVERIFY(save_settings(QDir::homePath() + QStringLiteral("/.config/ozmarel.json"), records, game));
        qunsetenv(NEXUS_API_KEY);
        ModManager window;
        QList<KeyQuestion> asked;
        // The empty optional is the answer of a user who gives no key. The question is copied into
        // the list so that its purpose can be compared after the click.
        window.prompts.api_key = [&](QWidget *, const KeyQuestion &question) {
            asked << question;
            return std::optional<KeyAnswer>();
        };
        // Replaced by a function that does nothing, as a real modal box would wait for a click
        // that never comes.
        window.prompts.critical = [](QWidget *, const QString &, const QString &) {};
        window.findChild<UpdateActions *>()->check_button()->click();
        // Set again before the comparisons: a failing QCOMPARE leaves the function at once, and
        // later tests would then run without a key.
        qputenv(NEXUS_API_KEY, kKey);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0].purpose, KeyPurpose::UpdateCheck);
    }

    // Two mods go through one check: Guns, known to be file 10 of mod 42, and Local, which has no
    // origin. The result is then followed from the status line to the list lines, into a second
    // window and into the menus of both rows.
    void marks_the_lines_and_offers_the_update()
    {
        fresh_home();
        const QString game = QDir::homePath() + QStringLiteral("/Games/FNV");
        QVERIFY(QDir().mkpath(game + QStringLiteral("/Data")));
        std::vector<ModRecord> records;
        QVERIFY(add_recorded_mod(game, records, QStringLiteral("Guns"), nexus_origin(42, 10)));
        // Nothing creates gone.zip, so Local has neither an origin nor an archive to identify it
        // by. That leads to the words "(archive gone)" on its line.
        QVERIFY(add_recorded_mod(game, records, QStringLiteral("Local"), std::nullopt, {},
                                 QDir::homePath() + QStringLiteral("/gone.zip")));
        QVERIFY(save_settings(QDir::homePath() + QStringLiteral("/.config/ozmarel.json"), records, game));
        api_->clear();
        api_->route("/v1/games/newvegas/mods/42/files.json", files_with_newer_main());

        ModManager window;
        QStringList boxes;
        window.prompts.critical = [&](QWidget *, const QString &title, const QString &text) {
            boxes << title + QLatin1Char('|') + text;
        };
        auto *updates = window.findChild<UpdateActions *>();
        QList<QUrl> opened;
        updates->open_url = [&](const QUrl &url) {
            opened << url;
            return true;
        };
        QCOMPARE(updates->check_button()->text(), QStringLiteral("Check for Updates"));
        updates->check_button()->click();

        // Two mods are checked with one request: Guns needs the file list of mod 42, while for
        // Local there is nothing to ask about.
        QCOMPARE(window.status->text(),
                 QStringLiteral("Status: Checked 2 mods for updates: 1 update found (1 request to Nexus Mods)"));
        QVERIFY(boxes.isEmpty());
        // The list owns this item, and the pointer is used again at the end of the test. Building
        // a menu may therefore restyle the lines but must not replace the items.
        QListWidgetItem *guns = window.mod_list_widget->item(0);
        QCOMPARE(guns->text(), QStringLiteral("Guns (installed: 2024-01-01 10:00)"));
        QVERIFY(guns->toolTip().contains(QStringLiteral("Update available: Guns Remastered 2.0")));
        QVERIFY(guns->font().bold());
        QCOMPARE(window.mod_list_widget->item(1)->text(),
                 QStringLiteral("Local (installed: 2024-01-01 10:00) \u2014 not from Nexus Mods (archive gone)"));

        // The marks outlive the window: they come from what the check kept.
        ModManager again;
        QVERIFY(again.mod_list_widget->item(0)->font().bold());

        // The caller owns the menu it gets. The action found below belongs to this first menu, so
        // it must not be used once the pointer is reset to the menu of row 1.
        std::unique_ptr<QMenu> menu(window.findChild<UninstallActions *>()->menu_for_row(0));
        QStringList entries;
        QAction *update = nullptr;
        for (QAction *action : menu->actions()) {
            entries << action->text();
            if (action->text() == QStringLiteral("Update"))
                update = action;
        }
        QVERIFY(entries.contains(QStringLiteral("Identify on Nexus Mods")));
        QVERIFY(update && update->isEnabled());
        // No route here says that the account is premium, so the action opens the files tab of mod
        // 42 instead of downloading.
        update->trigger();
        QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://www.nexusmods.com/newvegas/mods/42?tab=files"))});

        menu.reset(window.findChild<UninstallActions *>()->menu_for_row(1));
        for (QAction *action : menu->actions())
            if (action->text() == QStringLiteral("Update"))
                QVERIFY(!action->isEnabled());
        // A menu marks the lines anew, and they stay as they were.
        QCOMPARE(window.mod_list_widget->item(1)->text(),
                 QStringLiteral("Local (installed: 2024-01-01 10:00) \u2014 not from Nexus Mods (archive gone)"));
        // Exactly one, because marking a line again has to replace the sentence in its tooltip;
        // adding to it would give two after the menus were built.
        QCOMPARE(guns->toolTip().count(QStringLiteral("Update available")), 1);
    }

    // A premium account downloads the newer file at once and updates the mod where it stands.
    void update_for_a_premium_account_installs_the_newer_file()
    {
        fresh_home();
        const QString game = QDir::homePath() + QStringLiteral("/Games/FNV");
        QVERIFY(QDir().mkpath(game + QStringLiteral("/Data")));
        QVERIFY(write_file(game + QStringLiteral("/FalloutNV.exe"), "exe"));
        std::vector<ModRecord> records;
        // Local is recorded first, so Guns stands in row 1 of two. The update has to leave it
        // there, with no third line.
        QVERIFY(add_recorded_mod(game, records, QStringLiteral("Local"), std::nullopt));
        NexusOrigin installed = nexus_origin(42, 10);
        // Set by hand because the success message names the version being replaced: "from 1.0 to
        // 2.0".
        installed.file_version = QStringLiteral("1.0");
        QVERIFY(add_recorded_mod(game, records, QStringLiteral("Guns"), installed));
        QVERIFY(save_settings(QDir::homePath() + QStringLiteral("/.config/ozmarel.json"), records, game));
        api_->clear();
        // The routes follow the path of the update: the list offers file 11, validate.json reports
        // a premium account, download_link.json points back to this service, and /cdn/11 delivers
        // the zip. The mod's name there, "Guns on Nexus", must not replace the recorded name
        // "Guns".
        api_->route("/v1/games/newvegas/mods/42/files.json", files_with_newer_main());
        api_->route("/v1/users/validate.json", CannedAnswer::json(R"({"name": "p", "is_premium": true})"));
        api_->route("/v1/games/newvegas/mods/42/files/11/download_link.json",
                    CannedAnswer::json(R"([{"URI": ")" + api_->base() + R"(/cdn/11"}])"));
        api_->route("/v1/games/newvegas/mods/42.json", CannedAnswer::json(R"({"name": "Guns on Nexus"})"));
        CannedAnswer archive;
        archive.body = build_zip({{"Guns.ini", "version 2"}});
        api_->route("/cdn/11", archive);

        ModManager window;
        QStringList boxes;
        window.prompts.information = [&](QWidget *, const QString &title, const QString &text) {
            boxes << title + QLatin1Char('|') + text;
        };
        // Both kinds of box go into the same list, so an error box would make the comparison below
        // fail and show its text.
        window.prompts.critical = window.prompts.information;
        auto *updates = window.findChild<UpdateActions *>();
        QList<QUrl> opened;
        updates->open_url = [&](const QUrl &url) {
            opened << url;
            return true;
        };
        // The check has to come before the menu is built, since the Update entry acts on what the
        // check found.
        updates->check_for_updates();
        std::unique_ptr<QMenu> menu(window.findChild<UninstallActions *>()->menu_for_row(1));
        // actions() returns a list by value, so the loop is not disturbed if the action changes
        // the menu. The comparisons follow directly, which requires trigger() to return only after
        // the update has ended.
        for (QAction *action : menu->actions())
            if (action->text() == QStringLiteral("Update"))
                action->trigger();

        QCOMPARE(boxes, QStringList(QStringLiteral("Success|Updated Guns from 1.0 to 2.0")));
        QVERIFY(opened.isEmpty());
        QCOMPARE(window.status->text(), QStringLiteral("Status: Updated Guns from 1.0 to 2.0"));
        QCOMPARE(window.mods_status->text(), window.status->text());
        QCOMPARE(window.mod_list_widget->count(), 2);
        QVERIFY(window.mod_list_widget->item(1)->text().startsWith(QStringLiteral("Guns (installed: ")));
        // The mod now stands at file 11, the newest one, so the bold mark of an offered update has
        // to be gone.
        QVERIFY(!window.mod_list_widget->item(1)->font().bold());
        QCOMPARE(read_file(game + QStringLiteral("/Data/Guns.ini")), QByteArray("version 2"));
    }

    // A refusal with status 429 ends the check. The refused request still counts as one, and the
    // reset time from the header appears unchanged in the status line.
    void a_check_that_fails_says_why_and_how_many_requests_it_made()
    {
        fresh_home();
        const QString game = QDir::homePath() + QStringLiteral("/Games/FNV");
        QVERIFY(QDir().mkpath(game + QStringLiteral("/Data")));
        std::vector<ModRecord> records;
        QVERIFY(add_recorded_mod(game, records, QStringLiteral("Guns"), nexus_origin(42, 10)));
        QVERIFY(save_settings(QDir::homePath() + QStringLiteral("/.config/ozmarel.json"), records, game));
        api_->clear();
        CannedAnswer refused = CannedAnswer::json("{}");
        refused.status = 429;
        refused.reason = "Too Many Requests";
        refused.headers = {{"X-RL-Hourly-Reset", "2024-05-01T13:00:00+00:00"}};
        api_->route("/v1/games/newvegas/mods/42/files.json", refused);

        ModManager window;
        QStringList boxes;
        window.prompts.critical = [&](QWidget *, const QString &title, const QString &) { boxes << title; };
        window.findChild<UpdateActions *>()->check_for_updates();

        QCOMPARE(window.status->text(),
                 QStringLiteral("Status: Error - Nexus Mods' rate limit for this account was reached (it answered 429 "
                                "Too Many Requests); the hourly limit resets at 2024-05-01T13:00:00+00:00 "
                                "(X-RL-Hourly-Reset) (1 request to Nexus Mods)"));
        QCOMPARE(boxes, QStringList(QStringLiteral("Error")));
        QCOMPARE(window.mods_status->text(), window.status->text());
    }

    // Closing the key's question is a cancel: the status line says so, no box opens.
    void a_declined_key_cancels_the_check()
    {
        fresh_home();
        const QString game = QDir::homePath() + QStringLiteral("/Games/FNV");
        QVERIFY(QDir().mkpath(game + QStringLiteral("/Data")));
        std::vector<ModRecord> records;
        QVERIFY(add_recorded_mod(game, records, QStringLiteral("Guns"), nexus_origin(42, 10)));
        QVERIFY(save_settings(QDir::homePath() + QStringLiteral("/.config/ozmarel.json"), records, game));
        api_->clear();
        qunsetenv(NEXUS_API_KEY);

        ModManager window;
        // Without a keyring and with the variable unset, the question is the one source of a key
        // left, whatever is stored on the machine running the test.
        window.api_keys = ApiKeys(std::unique_ptr<Keyring>());
        int asked = 0;
        window.prompts.api_key = [&](QWidget *, const KeyQuestion &) {
            ++asked;
            return std::optional<KeyAnswer>();
        };
        QStringList boxes;
        window.prompts.critical = [&](QWidget *, const QString &title, const QString &) { boxes << title; };
        // A text of its own shows that the cancel overwrites this label; otherwise two labels that
        // merely started out equal could pass the comparison below.
        window.mods_status->setText(QStringLiteral("Status: an earlier action"));
        window.findChild<UpdateActions *>()->check_for_updates();
        qputenv(NEXUS_API_KEY, kKey);

        QCOMPARE(asked, 1);
        QCOMPARE(window.status->text(), QStringLiteral("Status: Cancelled by user: no Nexus Mods API key was given"));
        QCOMPARE(window.mods_status->text(), window.status->text());
        QCOMPARE(boxes, QStringList());
        // The check has to stop before the first request, as it has no key to send.
        QVERIFY(api_->requests().isEmpty());
    }
};

// The class uses Q_OBJECT inside a .cpp, so the moc include at the end has to stay or the program
// will not link.
OZMAREL_WINDOW_TEST_MAIN(UpdateWindowTest)

} // namespace tst_update_window

#include "tst_update_window.moc"
