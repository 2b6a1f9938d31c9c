#include "api_key_dialog.h"
#include "mods/api_key.h"
#include "mods/nexus_client.h"
#include "support/test_main.h"
#include "user_prompts.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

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

} // namespace

class ApiKeyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { qunsetenv(NEXUS_API_KEY); }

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
        QCOMPARE(first.error(), QStringLiteral("No Nexus Mods API key was given"));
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
};

OZMAREL_TEST_MAIN(ApiKeyTest)
#include "tst_api_key.moc"
