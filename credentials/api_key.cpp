/*
 * Finds the API key for a run by trying the environment variable, then the key held in memory,
 * then the keyring, then the user, and stops at the first that yields one. The bytes from outside
 * pass check_api_key before they become the key in use. ApiKeys notes in origin_ and in_keyring_
 * where the latest key came from; forget_rejected_key() reads both later to decide what has to be
 * forgotten. Without a keyring the key lives in memory alone.
 */
#include "credentials/api_key.h"


namespace ozmarel {

// An empty key passes, so callers test for emptiness themselves. The cast to uchar matters where
// char is signed: a byte from 0x80 up would otherwise be negative and be refused as a control
// character.
Status check_api_key(const QByteArray &key, const QString &what)
{
    for (const char c : key)
        if (uchar(c) < 0x20 || uchar(c) == 0x7f)
            return Failure{QStringLiteral("%1 holds a character no API key has (such as a line break)").arg(what)};
    return success();
}

Result<std::optional<QByteArray>> key_from_environment()
{
    const QByteArray key = qgetenv(NEXUS_API_KEY).trimmed();
    // A variable of blanks counts as unset, which is a success holding nothing, so that the caller
    // can go on to its next source.
    if (key.isEmpty())
        return std::optional<QByteArray>();
    const Status usable =
        check_api_key(key, QStringLiteral("The %1 environment variable").arg(QLatin1String(NEXUS_API_KEY)));
    if (!usable)
        return usable.failure();
    return std::optional<QByteArray>(key);
}

Result<QByteArray> environment_api_key()
{
    const auto key = key_from_environment();
    if (!key)
        return key.failure();
    if (!key.value())
        return Failure{QStringLiteral("No Nexus Mods API key: set the %1 environment variable to the key "
                                      "from your Nexus Mods account settings")
                           .arg(QLatin1String(NEXUS_API_KEY))};
    return *key.value();
}

QString no_key_given()
{
    return QStringLiteral("No Nexus Mods API key was given");
}

ApiKeys::ApiKeys(std::unique_ptr<Keyring> keyring) : keyring_(std::move(keyring)) {}

Result<QByteArray> ApiKeys::key(const AskForKey &ask, const KeyNote &note)
{
    const auto from_environment = key_from_environment();
    // A malformed variable ends the search here; falling through would quietly use another key
    // than the one the user set.
    if (!from_environment)
        return from_environment.failure();
    if (from_environment.value()) {
        origin_ = Origin::Environment;
        return *from_environment.value();
    }
    if (known_) {
        origin_ = Origin::Memory;
        return *known_;
    }
    QString problem;
    if (!keyring_) {
        problem = QStringLiteral("no system keyring is in use");
    } else if (const Status reachable = keyring_->available(); !reachable) {
        problem = reachable.error();
    } else if (const auto stored = keyring_->read(); !stored) {
        problem = stored.error();
        if (note)
            note(QStringLiteral("The system keyring could not be read: ") + problem);
    } else if (stored->has_value()) {
        const QByteArray key = stored->value().trimmed();
        // A blank or malformed stored key is passed over with problem left empty, so the question
        // below can still offer to remember a new key in its place.
        if (!key.isEmpty() && check_api_key(key, {})) {
            known_ = key;
            in_keyring_ = true;
            origin_ = Origin::Keyring;
            return key;
        }
    }
    return ask_user(ask, problem, note);
}

Result<QByteArray> ApiKeys::ask_user(const AskForKey &ask, const QString &keyring_problem, const KeyNote &note)
{
    KeyQuestion question;
    question.keyring_usable = keyring_ && keyring_problem.isEmpty();
    question.keyring_problem = keyring_problem;
    const std::optional<KeyAnswer> answer = ask ? ask(question) : std::nullopt;
    // No answer means a cancel when somebody was asked, but an ordinary error when there was
    // nobody to ask.
    if (!answer && ask) // the user closed the question: a cancel, no error
        return Failure{QStringLiteral("Cancelled by user: no Nexus Mods API key was given"), FailureKind::Cancelled};
    if (!answer)
        return Failure{no_key_given()};
    const QByteArray key = answer->key.trimmed().toUtf8();
    if (key.isEmpty())
        return Failure{no_key_given()};
    const Status usable = check_api_key(key, QStringLiteral("The API key given"));
    if (!usable)
        return usable.failure();
    known_ = key;
    in_keyring_ = false;
    origin_ = Origin::Memory;
    if (answer->remember && question.keyring_usable)
        remember(key, note);
    return key;
}

void ApiKeys::remember(const QByteArray &key, const KeyNote &note)
{
    const Status written = keyring_->write(key);
    // A failed write leaves known_ as it is, and the cleared flag keeps forget_rejected_key() from
    // removing an entry this key never had.
    in_keyring_ = written.ok();
    if (!written && note)
        note(QStringLiteral("The API key could not be kept in the system keyring: %1; Ozmarel keeps it in memory "
                            "until it closes")
                 .arg(written.error()));
}

QString ApiKeys::forget_rejected_key()
{
    if (origin_ == Origin::Environment)
        return QStringLiteral("check the key in the %1 environment variable").arg(QLatin1String(NEXUS_API_KEY));
    known_.reset();
    origin_ = Origin::None;
    if (!in_keyring_ || !keyring_)
        return QStringLiteral("Ozmarel forgot the key and asks for one at the next installation");
    // If the removal fails, the next key() may read the same entry again, hence "for now" in the
    // text.
    in_keyring_ = false;
    const Status removed = keyring_->remove();
    if (!removed)
        return QStringLiteral("Ozmarel forgot the key for now, but could not remove it from the system keyring: ")
               + removed.error();
    return QStringLiteral("Ozmarel forgot the key, from the system keyring too, and asks for one at the next "
                          "installation");
}

} // namespace ozmarel
