#include "api_key_dialog.h"
#include "mod_manager.h"
#include "credentials/api_key.h"
#include "nexus/nexus_client.h"
#include "support/folder_tree.h"
#include "support/https_service.h"
#include "support/window_test_main.h"
#include "support/zip_builder.h"
#include "user_prompts.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <memory>
#include <optional>

namespace tst_api_key {

using namespace ozmarel;

// A keyring in memory that logs every call and fails when told to.
class MemoryKeyring : public Keyring {
public:
    std::optional<QByteArray> entry;
    QString unavailable;    // available() fails with this, when set
    QString read_failure;   // and so on
    QString write_failure;
    QString remove_failure;
    QStringList log;

    Status available() override
    {
        log << QStringLiteral("available");
        return outcome(unavailable);
    }
    Result<std::optional<QByteArray>> read() override
    {
        log << QStringLiteral("read");
        if (!read_failure.isEmpty())
            return Failure{read_failure};
        return entry;
    }
    Status write(const QByteArray &key) override
    {
        log << QStringLiteral("write ") + QString::fromUtf8(key);
        if (write_failure.isEmpty())
            entry = key;
        return outcome(write_failure);
    }
    Status remove() override
    {
        log << QStringLiteral("remove");
        if (remove_failure.isEmpty())
            entry.reset();
        return outcome(remove_failure);
    }

private:
    static Status outcome(const QString &failure)
    {
        if (failure.isEmpty())
            return success();
        return Failure{failure};
    }
};

// Sets NEXUS_API_KEY for one test, or clears it for an empty value.
class EnvironmentKey {
public:
    explicit EnvironmentKey(const QByteArray &key)
    {
        if (key.isEmpty())
            qunsetenv(NEXUS_API_KEY);
        else
            qputenv(NEXUS_API_KEY, key);
    }
    ~EnvironmentKey() { qunsetenv(NEXUS_API_KEY); }
};

// The store under test, its keyring, and the user as the test plays them.
struct Lookup {
    MemoryKeyring *keyring = new MemoryKeyring;
    ApiKeys keys{std::unique_ptr<Keyring>(keyring)};
    std::optional<KeyAnswer> answer;  // what the user answers; nothing = Cancel
    QList<KeyQuestion> questions;     // every time the user was asked
    QStringList notes;

    Result<QByteArray> key()
    {
        return keys.key([this](const KeyQuestion &question) {
            questions << question;
            return answer;
        }, [this](const QString &note) { notes << note; });
    }
};

const QString kLocked = QStringLiteral("it did not answer within 5 seconds (it may be locked)");
const QString kNoBus = QStringLiteral("no D-Bus session bus is running");

const QByteArray kTypedKey = "typed-key-0c41d7e95a";
const QByteArray kInfoPath = "/v1/games/newvegas/mods/42.json";

// The window with a keyring in memory, its key question and boxes answered and
// recorded by the test.
struct Window {
    std::unique_ptr<ModManager> window = std::make_unique<ModManager>();
    MemoryKeyring *keyring = new MemoryKeyring;
    std::optional<KeyAnswer> answer = KeyAnswer{QString::fromLatin1(kTypedKey), true};
    QList<KeyQuestion> questions;
    QStringList boxes; // "Title|Text"

    Window()
    {
        window->api_keys = ApiKeys(std::unique_ptr<Keyring>(keyring));
        window->prompts.api_key = [this](QWidget *parent, const KeyQuestion &question) {
            if (parent != window.get())
                qFatal("the key question was asked without the window as its parent");
            questions << question;
            return answer;
        };
        const auto box = [this](QWidget *, const QString &title, const QString &text) {
            boxes << title + QLatin1Char('|') + text;
        };
        window->prompts.information = box;
        window->prompts.critical = box;
        window->prompts.reinstall = [](QWidget *, const QString &) { return ReinstallAnswer::Beside; };
    }

    void install(const QString &source)
    {
        window->input->setText(source);
        window->install_mod();
    }
};

// A new HOME whose settings file names a game folder inside it.
QString home_with_game()
{
    const QString home = fresh_home();
    const QString game = home + QStringLiteral("/Games/Fallout New Vegas");
    QDir().mkpath(game);
    write_file(home + QStringLiteral("/.config/ozmarel.json"),
               QStringLiteral("{\"mods\": [], \"fnv_path\": \"%1\"}").arg(game).toUtf8());
    return game;
}

// Every file under HOME that holds text, by its path relative to HOME.
QStringList files_holding(const QByteArray &text)
{
    QStringList holding;
    QDirIterator files(QDir::homePath(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (read_file(path).contains(text))
            holding << QDir(QDir::homePath()).relativeFilePath(path);
    }
    return holding;
}

// The API key each request carried, in order ("-" for none).
QStringList keys_sent(const HttpsService &service)
{
    QStringList keys;
    for (const LoggedRequest &request : service.requests())
        keys << QString::fromLatin1(request.headers.value("apikey", "-"));
    return keys;
}

QString nxm_link(qint64 expires)
{
    return QStringLiteral("nxm://newvegas/mods/42/files/7?key=link-key&expires=%1&user_id=1").arg(expires);
}

class ApiKeyTest : public QObject {
    Q_OBJECT

    TestCertificates certificates_;
    std::unique_ptr<HttpsService> api_;
    QByteArray archive_;

    // Mod 42, "Keyed Mod", by ID and through an nxm link for its file 7.
    void offer_mod()
    {
        api_->clear();
        api_->route(kInfoPath, CannedAnswer::json(R"({"name": "Keyed Mod", "download_url": ")" + api_->base()
                                                  + R"(/f/keyed.zip"})"));
        api_->route("/v1/games/newvegas/mods/42/files/7/download_link.json",
                    CannedAnswer::json(R"([{"name": "CDN", "short_name": "CDN", "URI": ")" + api_->base()
                                       + R"(/f/keyed.zip"}])"));
        api_->route("/v1/games/newvegas/mods/42/files.json", CannedAnswer::json(R"({"files": []})"));
        CannedAnswer zip;
        zip.body = archive_;
        api_->route("/f/keyed.zip", zip);
    }

    void refuse_the_key()
    {
        CannedAnswer refused = CannedAnswer::json(R"({"message": "Please provide a valid API Key"})");
        refused.status = 401;
        refused.reason = "Unauthorized";
        api_->route(kInfoPath, refused);
    }

    void check_the_key_stayed_out_of_sight(const Window &w, const QByteArray &key)
    {
        QCOMPARE(files_holding(key), QStringList());
        for (const QString &text : w.boxes + QStringList(w.window->status->text()))
            QVERIFY2(!text.contains(QString::fromLatin1(key)), qPrintable(text));
    }

private Q_SLOTS:
    void initTestCase()
    {
        certificates_ = TestCertificates::make_trusted();
        QVERIFY2(certificates_.error.isEmpty(), qPrintable(certificates_.error));
        api_ = std::make_unique<HttpsService>(certificates_);
        QVERIFY(api_->start());
        ZipMember member;
        member.name = "keyed.dds"; // no plugin: these installations are about the key
        member.data = "plugin";
        archive_ = build_zip({member});
    }

    void init()
    {
        qunsetenv(NEXUS_API_KEY);
        qputenv(NEXUS_API_BASE_VARIABLE, api_->base());
    }

    void cleanup()
    {
        qunsetenv(NEXUS_API_KEY);
        qunsetenv(NEXUS_API_BASE_VARIABLE);
    }

    void looks_in_order_data()
    {
        QTest::addColumn<QByteArray>("environment");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("remember");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QByteArray>("stored_after");

        QTest::newRow("environment before keyring and user")
            << QByteArray("env-key") << QByteArray("ring-key") << "typed-key" << true << QByteArray("env-key")
            << false << QStringList() << QByteArray("ring-key");
        QTest::newRow("environment trimmed")
            << QByteArray("  env-key \t") << QByteArray() << "typed-key" << true << QByteArray("env-key")
            << false << QStringList() << QByteArray();
        QTest::newRow("keyring before user")
            << QByteArray() << QByteArray("ring-key") << "typed-key" << true << QByteArray("ring-key") << false
            << QStringList{"available", "read"} << QByteArray("ring-key");
        QTest::newRow("user's key remembered")
            << QByteArray() << QByteArray() << "typed-key" << true << QByteArray("typed-key") << true
            << QStringList{"available", "read", "write typed-key"} << QByteArray("typed-key");
        QTest::newRow("user's key not remembered")
            << QByteArray() << QByteArray() << "typed-key" << false << QByteArray("typed-key") << true
            << QStringList{"available", "read"} << QByteArray();
        QTest::newRow("user's key trimmed")
            << QByteArray() << QByteArray() << " typed-key\n" << true << QByteArray("typed-key") << true
            << QStringList{"available", "read", "write typed-key"} << QByteArray("typed-key");
        QTest::newRow("blank environment variable ignored")
            << QByteArray(" ") << QByteArray("ring-key") << "typed-key" << true << QByteArray("ring-key")
            << false << QStringList{"available", "read"} << QByteArray("ring-key");
        QTest::newRow("unusable key in the keyring passed over")
            << QByteArray() << QByteArray("ring\nkey") << "typed-key" << false << QByteArray("typed-key") << true
            << QStringList{"available", "read"} << QByteArray("ring\nkey");
    }

    void looks_in_order()
    {
        QFETCH(QByteArray, environment);
        QFETCH(QByteArray, stored);
        QFETCH(QString, typed);
        QFETCH(bool, remember);
        QFETCH(QByteArray, expected);
        QFETCH(bool, asked);
        QFETCH(QStringList, log);
        QFETCH(QByteArray, stored_after);
        EnvironmentKey variable(environment);
        Lookup lookup;
        if (!stored.isEmpty())
            lookup.keyring->entry = stored;
        lookup.answer = KeyAnswer{typed, remember};

        const auto key = lookup.key();

        QVERIFY2(key.ok(), qPrintable(key.error()));
        QCOMPARE(key.value(), expected);
        QCOMPARE(lookup.questions.size(), asked ? 1 : 0);
        if (asked) {
            QVERIFY(lookup.questions[0].keyring_usable);
            QCOMPARE(lookup.questions[0].keyring_problem, QString());
        }
        QCOMPARE(lookup.keyring->log, log);
        QCOMPARE(lookup.keyring->entry.value_or(QByteArray()), stored_after);
        QCOMPARE(lookup.notes, QStringList());
    }

    void the_key_is_asked_for_once_per_run()
    {
        Lookup lookup;
        lookup.answer = KeyAnswer{QStringLiteral("typed-key"), false};
        QCOMPARE(lookup.key().value(), QByteArray("typed-key"));
        lookup.keyring->log.clear();

        QCOMPARE(lookup.key().value(), QByteArray("typed-key"));
        QCOMPARE(lookup.key().value(), QByteArray("typed-key"));
        QCOMPARE(lookup.questions.size(), 1);
        QCOMPARE(lookup.keyring->log, QStringList());
    }

    void cancel_gives_no_key()
    {
        Lookup lookup;
        lookup.answer.reset();

        const auto first = lookup.key();
        const auto second = lookup.key();

        QVERIFY(!first.ok());
        QCOMPARE(first.error(), QStringLiteral("Cancelled by user: no Nexus Mods API key was given"));
        QCOMPARE(first.kind(), FailureKind::Cancelled);
        QVERIFY(!second.ok());
        QCOMPARE(lookup.questions.size(), 2);
        QVERIFY(!lookup.keyring->entry);
    }

    void refuses_keys_no_service_gives_data()
    {
        QTest::addColumn<QByteArray>("environment");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("description");
        QTest::newRow("line break in the environment variable")
            << QByteArray("abc\r\nX-Other: 1") << "typed"
            << "The NEXUS_API_KEY environment variable holds a character no API key has (such as a line break)";
        QTest::newRow("tab in the typed key")
            << QByteArray() << "abc\tdef" << "The API key given holds a character no API key has (such as a line break)";
        QTest::newRow("only blanks typed") << QByteArray() << " \t " << "No Nexus Mods API key was given";
    }

    void refuses_keys_no_service_gives()
    {
        QFETCH(QByteArray, environment);
        QFETCH(QString, typed);
        QFETCH(QString, description);
        EnvironmentKey variable(environment);
        Lookup lookup;
        lookup.answer = KeyAnswer{typed, true};

        const auto key = lookup.key();

        QVERIFY(!key.ok());
        QCOMPARE(key.error(), description);
        QVERIFY(!lookup.keyring->entry);
    }

    void a_keyring_in_trouble_is_said_and_passed_over_data()
    {
        QTest::addColumn<QString>("unavailable");
        QTest::addColumn<QString>("read_failure");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QStringList>("notes");
        QTest::newRow("no keyring reachable") << kNoBus << QString() << QStringList{"available"} << QStringList();
        QTest::newRow("locked keyring")
            << QString() << kLocked << QStringList{"available", "read"}
            << QStringList{QStringLiteral("The system keyring could not be read: ") + kLocked};
    }

    void a_keyring_in_trouble_is_said_and_passed_over()
    {
        QFETCH(QString, unavailable);
        QFETCH(QString, read_failure);
        QFETCH(QStringList, log);
        QFETCH(QStringList, notes);
        Lookup lookup;
        lookup.keyring->unavailable = unavailable;
        lookup.keyring->read_failure = read_failure;
        lookup.answer = KeyAnswer{QStringLiteral("typed-key"), true};

        QCOMPARE(lookup.key().value(), QByteArray("typed-key"));
        QCOMPARE(lookup.key().value(), QByteArray("typed-key"));

        QCOMPARE(lookup.questions.size(), 1);
        QVERIFY(!lookup.questions[0].keyring_usable);
        QCOMPARE(lookup.questions[0].keyring_problem, unavailable + read_failure);
        QCOMPARE(lookup.keyring->log, log);
        QCOMPARE(lookup.notes, notes);
    }

    void a_key_the_keyring_refuses_is_kept_in_memory()
    {
        Lookup lookup;
        lookup.keyring->write_failure = QStringLiteral("access was refused");
        lookup.answer = KeyAnswer{QStringLiteral("typed-key"), true};

        QCOMPARE(lookup.key().value(), QByteArray("typed-key"));
        QCOMPARE(lookup.key().value(), QByteArray("typed-key"));

        QCOMPARE(lookup.questions.size(), 1);
        QCOMPARE(lookup.notes, QStringList{"The API key could not be kept in the system keyring: access was refused; "
                                           "Ozmarel keeps it in memory until it closes"});
        QVERIFY(!lookup.keyring->entry);
    }

    void without_a_keyring_the_key_stays_in_memory()
    {
        ApiKeys keys;
        QList<KeyQuestion> questions;
        const AskForKey ask = [&](const KeyQuestion &question) {
            questions << question;
            return std::optional<KeyAnswer>(KeyAnswer{QStringLiteral("typed-key"), true});
        };

        QCOMPARE(keys.key(ask).value(), QByteArray("typed-key"));
        QCOMPARE(keys.key(ask).value(), QByteArray("typed-key"));

        QCOMPARE(questions.size(), 1);
        QVERIFY(!questions[0].keyring_usable);
        QCOMPARE(questions[0].keyring_problem, QStringLiteral("no system keyring is in use"));
    }

    void a_rejected_key_is_forgotten_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("remember");
        QTest::addColumn<QString>("remove_failure");
        QTest::addColumn<QString>("said");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QByteArray>("stored_after");
        const QString forgot = QStringLiteral("Ozmarel forgot the key and asks for one at the next installation");
        const QString from_keyring = QStringLiteral(
            "Ozmarel forgot the key, from the system keyring too, and asks for one at the next installation");
        QTest::newRow("read from the keyring")
            << QByteArray("ring-key") << false << QString() << from_keyring << QStringList{"remove"} << QByteArray();
        QTest::newRow("typed and remembered")
            << QByteArray() << true << QString() << from_keyring << QStringList{"remove"} << QByteArray();
        QTest::newRow("typed, not remembered")
            << QByteArray() << false << QString() << forgot << QStringList() << QByteArray();
        QTest::newRow("keyring refuses to remove it")
            << QByteArray("ring-key") << false << kLocked
            << "Ozmarel forgot the key for now, but could not remove it from the system keyring: " + kLocked
            << QStringList{"remove"} << QByteArray("ring-key");
    }

    void a_rejected_key_is_forgotten()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, remember);
        QFETCH(QString, remove_failure);
        QFETCH(QString, said);
        QFETCH(QStringList, log);
        QFETCH(QByteArray, stored_after);
        Lookup lookup;
        if (!stored.isEmpty())
            lookup.keyring->entry = stored;
        lookup.keyring->remove_failure = remove_failure;
        lookup.answer = KeyAnswer{QStringLiteral("typed-key"), remember};
        QVERIFY(lookup.key().ok());
        const int asked = lookup.questions.size();
        lookup.keyring->log.clear();

        QCOMPARE(lookup.keys.forget_rejected_key(), said);

        QCOMPARE(lookup.keyring->log, log);
        QCOMPARE(lookup.keyring->entry.value_or(QByteArray()), stored_after);
        // Forgotten from memory: the next lookup goes back to the keyring, then the user.
        lookup.keyring->log.clear();
        lookup.answer = KeyAnswer{QStringLiteral("new-key"), false};
        const auto next = lookup.key();
        QCOMPARE(lookup.keyring->log.mid(0, 2), (QStringList{"available", "read"}));
        QCOMPARE(next.value(), stored_after.isEmpty() ? QByteArray("new-key") : stored_after);
        QCOMPARE(lookup.questions.size(), asked + (stored_after.isEmpty() ? 1 : 0));
    }

    void a_rejected_environment_key_stays_where_it_is()
    {
        EnvironmentKey variable("env-key");
        Lookup lookup;
        lookup.keyring->entry = "ring-key";
        QVERIFY(lookup.key().ok());

        QCOMPARE(lookup.keys.forget_rejected_key(),
                 QStringLiteral("check the key in the NEXUS_API_KEY environment variable"));
        QCOMPARE(lookup.keyring->log, QStringList());
        QCOMPARE(lookup.keyring->entry, std::optional<QByteArray>("ring-key"));
    }

    // The dialog.

    void dialog_with_a_keyring()
    {
        ApiKeyDialog dialog(KeyQuestion{true, {}});
        QCOMPARE(dialog.key_field()->echoMode(), QLineEdit::Password);
        QVERIFY(dialog.remember_box()->isEnabled());
        QVERIFY(dialog.remember_box()->isChecked());
        QCOMPARE(dialog.remember_box()->text(), QStringLiteral("Remember in the system keyring"));
        QVERIFY(dialog.keyring_note()->isHidden());
        QPushButton *ok = dialog.buttons()->button(QDialogButtonBox::Ok);
        QVERIFY(!ok->isEnabled());

        QTest::keyClicks(dialog.key_field(), QStringLiteral("  "));
        QVERIFY(!ok->isEnabled());
        QTest::keyClicks(dialog.key_field(), QStringLiteral("abc-123"));
        QVERIFY(ok->isEnabled());
        QCOMPARE(dialog.answer().key, QStringLiteral("  abc-123"));
        QVERIFY(dialog.answer().remember);
        dialog.remember_box()->click();
        QVERIFY(!dialog.answer().remember);
    }

    void dialog_without_a_keyring()
    {
        ApiKeyDialog dialog(KeyQuestion{false, kNoBus});
        QVERIFY(!dialog.remember_box()->isEnabled());
        QVERIFY(!dialog.remember_box()->isChecked());
        QVERIFY(!dialog.keyring_note()->isHidden());
        QCOMPARE(dialog.keyring_note()->text(),
                 QStringLiteral("No system keyring can be used (no D-Bus session bus is running), so Ozmarel keeps "
                                "the key only until it closes."));
        dialog.remember_box()->setChecked(true);
        QVERIFY(!dialog.answer().remember);
    }

    void dialog_says_where_the_key_is_found()
    {
        ApiKeyDialog dialog(KeyQuestion{true, {}});
        QStringList texts;
        for (const QLabel *label : dialog.findChildren<QLabel *>())
            texts << label->text();
        QVERIFY2(texts.join(QLatin1Char('\n')).contains(QStringLiteral("API key section of your Nexus Mods account settings")),
                 qPrintable(texts.join(QLatin1Char('\n'))));
    }

    void dialog_says_what_the_key_is_for_data()
    {
        QTest::addColumn<int>("purpose");
        QTest::addColumn<QString>("said");
        QTest::newRow("download") << int(KeyPurpose::Download) << "Downloading this mod from Nexus Mods needs";
        QTest::newRow("update check") << int(KeyPurpose::UpdateCheck) << "Checking your mods for updates";
        QTest::newRow("identification") << int(KeyPurpose::Identify) << "Finding this mod on Nexus Mods needs";
        QTest::newRow("update") << int(KeyPurpose::Update) << "Downloading the mod's update from Nexus Mods needs";
    }

    void dialog_says_what_the_key_is_for()
    {
        QFETCH(int, purpose);
        QFETCH(QString, said);
        ApiKeyDialog dialog(KeyQuestion{true, {}, KeyPurpose(purpose)});
        QVERIFY2(dialog.purpose_label()->text().startsWith(said), qPrintable(dialog.purpose_label()->text()));
        QVERIFY(dialog.purpose_label()->text().contains(QStringLiteral("API key")));
        // The link leads to the account's key page, and opens in the desktop's browser.
        QLabel *link = dialog.page_link();
        QCOMPARE(link->textFormat(), Qt::RichText);
        QVERIFY(link->openExternalLinks());
        QVERIFY(link->textInteractionFlags() & Qt::LinksAccessibleByMouse);
        QVERIFY2(link->text().contains(QStringLiteral("href=\"https://www.nexusmods.com/users/myaccount?tab=api\"")),
                 qPrintable(link->text()));
        QCOMPARE(api_key_page().host(), QStringLiteral("www.nexusmods.com"));
        QCOMPARE(link->toolTip(), api_key_page().toDisplayString());
    }

    void the_window_prompt_opens_the_dialog_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }

    void the_window_prompt_opens_the_dialog()
    {
        QFETCH(bool, accept);
        QWidget window;
        window.show();
        QPointer<ApiKeyDialog> seen;
        bool modal_over_window = false;
        QTimer::singleShot(0, [&] {
            seen = qobject_cast<ApiKeyDialog *>(QApplication::activeModalWidget());
            if (!seen)
                return;
            modal_over_window = seen->isModal() && seen->parentWidget() == &window;
            QTest::keyClicks(seen->key_field(), QStringLiteral("typed-key"));
            seen->buttons()->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        });

        const auto answer = qt_dialogs().api_key(&window, KeyQuestion{true, {}});

        QVERIFY(modal_over_window);
        QVERIFY(seen.isNull()); // closed and gone
        QCOMPARE(answer.has_value(), accept);
        if (accept) {
            QCOMPARE(answer->key, QStringLiteral("typed-key"));
            QVERIFY(answer->remember);
        }
    }

    // The window: installations by ID and by nxm link ask for the key.

    void the_window_asks_once_and_installs_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("remember");
        QTest::addColumn<int>("requests");
        // Information and archive; for a link, its download link, the name and the file list first.
        QTest::newRow("mod ID, remembered") << "42" << true << 2;
        QTest::newRow("mod ID, not remembered") << "42" << false << 2;
        QTest::newRow("nxm link") << nxm_link(QDateTime::currentSecsSinceEpoch() + 3600) << true << 4;
    }

    void the_window_asks_once_and_installs()
    {
        QFETCH(QString, source);
        QFETCH(bool, remember);
        QFETCH(int, requests);
        // The archive is on the API's own server here, so the key goes along to it too.
        QStringList keys;
        for (int i = 0; i < 2 * requests; ++i)
            keys << QString::fromLatin1(kTypedKey);
        const QString game = home_with_game();
        offer_mod();
        Window w;
        w.answer = KeyAnswer{QString::fromLatin1(kTypedKey), remember};

        w.install(source);
        w.install(source);

        QCOMPARE(w.boxes, (QStringList{"Success|Mod installed successfully!", "Success|Mod installed successfully!"}));
        QCOMPARE(w.questions.size(), 1);
        QVERIFY(w.questions[0].keyring_usable);
        QCOMPARE(w.questions[0].purpose, KeyPurpose::Download);
        QCOMPARE(keys_sent(*api_), keys);
        QCOMPARE(w.keyring->entry, remember ? std::optional<QByteArray>(kTypedKey) : std::nullopt);
        QCOMPARE(read_file(game + QStringLiteral("/Data/keyed.dds")), QByteArray("plugin"));
        // The keyring in memory stands for the desktop's: no file of the program holds the key.
        check_the_key_stayed_out_of_sight(w, kTypedKey);
    }

    void the_environment_key_needs_no_question()
    {
        home_with_game();
        offer_mod();
        qputenv(NEXUS_API_KEY, "env-key-77");
        Window w;
        w.keyring->entry = "ring-key";

        w.install(QStringLiteral("42"));

        QCOMPARE(w.boxes, QStringList{"Success|Mod installed successfully!"});
        QCOMPARE(w.questions.size(), 0);
        QCOMPARE(w.keyring->log, QStringList());
        QCOMPARE(keys_sent(*api_), (QStringList{"env-key-77", "env-key-77"}));
    }

    void the_window_takes_the_keyring_key_without_asking()
    {
        home_with_game();
        offer_mod();
        Window w;
        w.keyring->entry = "ring-key";

        w.install(QStringLiteral("42"));

        QCOMPARE(w.boxes, QStringList{"Success|Mod installed successfully!"});
        QCOMPARE(w.questions.size(), 0);
        QCOMPARE(keys_sent(*api_), (QStringList{"ring-key", "ring-key"}));
    }

    void cancelling_the_question_ends_the_installation()
    {
        home_with_game();
        offer_mod();
        Window w;
        w.answer.reset();

        w.install(QStringLiteral("42"));

        // A cancel, told on the status line only.
        QCOMPARE(w.window->status->text(), QStringLiteral("Status: Cancelled by user: no Nexus Mods API key was given"));
        QCOMPARE(w.boxes, QStringList());
        QVERIFY(api_->requests().isEmpty());
        QVERIFY(w.window->mod_list.empty());
    }

    void a_link_that_cannot_work_fails_before_the_question()
    {
        home_with_game();
        offer_mod();
        Window w;

        w.install(nxm_link(QDateTime::currentSecsSinceEpoch() - 60));

        QCOMPARE(w.questions.size(), 0);
        QCOMPARE(w.boxes.size(), 1);
        QVERIFY2(w.boxes[0].startsWith(QStringLiteral("Error|")), qPrintable(w.boxes[0]));
        QVERIFY(api_->requests().isEmpty());
    }

    void a_rejected_key_is_forgotten_and_asked_for_again()
    {
        home_with_game();
        offer_mod();
        refuse_the_key();
        Window w;
        w.keyring->entry = "stale-key";

        w.install(QStringLiteral("42"));

        const QString description = QStringLiteral(
            "Nexus Mods answered 401 Unauthorized for mod 42; Ozmarel forgot the key, from the system keyring too, "
            "and asks for one at the next installation");
        QCOMPARE(w.boxes, QStringList{QStringLiteral("Error|Failed to install mod: ") + description});
        QCOMPARE(w.window->status->text(), QStringLiteral("Status: Error - ") + description);
        QVERIFY(!w.keyring->entry);
        QCOMPARE(w.questions.size(), 0);

        offer_mod();
        w.install(QStringLiteral("42"));

        QCOMPARE(w.questions.size(), 1);
        QCOMPARE(w.boxes.value(1), QStringLiteral("Success|Mod installed successfully!"));
        QCOMPARE(keys_sent(*api_), (QStringList{kTypedKey, kTypedKey}));
        QCOMPARE(w.keyring->entry, std::optional<QByteArray>(kTypedKey));
    }

    void a_locked_keyring_is_told_and_the_key_kept_for_the_run()
    {
        home_with_game();
        offer_mod();
        Window w;
        w.keyring->read_failure = kLocked;

        w.install(QStringLiteral("42"));
        w.install(QStringLiteral("42"));

        QCOMPARE(w.questions.size(), 1);
        QVERIFY(!w.questions[0].keyring_usable);
        QCOMPARE(w.questions[0].keyring_problem, kLocked);
        QCOMPARE(w.boxes, (QStringList{"Success|Mod installed successfully!\n\nThe system keyring could not be read: " + kLocked,
                                       "Success|Mod installed successfully!"}));
        QVERIFY(!w.keyring->entry);
        check_the_key_stayed_out_of_sight(w, kTypedKey);
    }
};

OZMAREL_WINDOW_TEST_MAIN(ApiKeyTest)

} // namespace tst_api_key

#include "tst_api_key.moc"
