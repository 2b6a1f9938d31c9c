#include "credentials/keyring_qtkeychain.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QEventLoop>
#include <QTimer>

#include <qt5keychain/keychain.h>

namespace ozmarel {

namespace {

// The name of the one entry, under the service name.
const QString kEntry = QStringLiteral("Nexus Mods API key");

// Names under which a keyring QtKeychain can use answers on the session bus.
const QStringList kKeyringServices = {QStringLiteral("org.freedesktop.secrets"),
                                      QStringLiteral("org.kde.kwalletd5"), QStringLiteral("org.kde.kwalletd6")};

QStringList bus_names(const QDBusConnection &bus, const QString &method, int timeout_ms)
{
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), method);
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeout_ms);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst().toStringList();
}

} // namespace

struct QtKeychainKeyring::Outcome {
    bool answered = false;
    QKeychain::Error error = QKeychain::NoError;
    QString error_text;
    QByteArray data;
};

QtKeychainKeyring::QtKeychainKeyring(int timeout_ms, const QString &service)
    : timeout_ms_(timeout_ms), service_(service)
{
}

QtKeychainKeyring::~QtKeychainKeyring() = default;

Status QtKeychainKeyring::not_stuck() const
{
    if (unanswered_requests_ > 0)
        return Failure{QStringLiteral("it has not answered an earlier request yet (it may be locked)")};
    if (!QCoreApplication::instance())
        return Failure{QStringLiteral("it can only be reached from a running application")};
    return success();
}

Status QtKeychainKeyring::available()
{
    if (const Status free = not_stuck(); !free)
        return free;
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return Failure{QStringLiteral("no D-Bus session bus is running")};
    const QStringList names = bus_names(bus, QStringLiteral("ListNames"), timeout_ms_)
                              + bus_names(bus, QStringLiteral("ListActivatableNames"), timeout_ms_);
    for (const QString &service : kKeyringServices)
        if (names.contains(service))
            return success();
    return Failure{QStringLiteral("no keyring service (such as GNOME Keyring) runs on the D-Bus session bus")};
}

// Starts job and waits for its answer in a nested event loop, at most timeout_ms_.
// A job that does not answer in time is left to finish, and delete itself, later.
QtKeychainKeyring::Outcome QtKeychainKeyring::run(QKeychain::Job *job)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false); // never a plain file in place of the keyring
    job->setKey(kEntry);
    Outcome outcome;
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job *finished) {
        outcome.answered = true;
        outcome.error = finished->error();
        outcome.error_text = finished->errorString();
        if (auto *reading = qobject_cast<QKeychain::ReadPasswordJob *>(finished))
            outcome.data = reading->textData().toUtf8();
        loop.quit();
    });
    QTimer::singleShot(timeout_ms_, &loop, &QEventLoop::quit);
    job->start();
    if (!outcome.answered)
        loop.exec();
    if (!outcome.answered) {
        ++unanswered_requests_;
        QObject::connect(job, &QKeychain::Job::finished, &watcher_, [this] { --unanswered_requests_; });
    }
    return outcome;
}

namespace {

Failure describe(const QString &what, int timeout_ms, bool answered, QKeychain::Error error, const QString &text)
{
    if (!answered)
        return Failure{QStringLiteral("it did not %1 within %2 seconds (it may be locked)")
                           .arg(what)
                           .arg(timeout_ms / 1000.0)};
    const QString detail = text.isEmpty() ? QStringLiteral("no reason given") : text;
    switch (error) {
    case QKeychain::AccessDeniedByUser:
        return Failure{QStringLiteral("access was refused")};
    case QKeychain::AccessDenied:
        return Failure{QStringLiteral("access was denied (%1)").arg(detail)};
    case QKeychain::NoBackendAvailable:
        return Failure{QStringLiteral("no keyring service is running (%1)").arg(detail)};
    default:
        return Failure{detail};
    }
}

} // namespace

Result<std::optional<QByteArray>> QtKeychainKeyring::read()
{
    if (const Status free = not_stuck(); !free)
        return free.failure();
    const Outcome outcome = run(new QKeychain::ReadPasswordJob(service_));
    if (outcome.answered && outcome.error == QKeychain::NoError)
        return std::optional<QByteArray>(outcome.data);
    if (outcome.answered && outcome.error == QKeychain::EntryNotFound)
        return std::optional<QByteArray>();
    return describe(QStringLiteral("answer"), timeout_ms_, outcome.answered, outcome.error, outcome.error_text);
}

Status QtKeychainKeyring::write(const QByteArray &key)
{
    if (const Status free = not_stuck(); !free)
        return free;
    auto *job = new QKeychain::WritePasswordJob(service_);
    job->setTextData(QString::fromUtf8(key));
    const Outcome outcome = run(job);
    if (outcome.answered && outcome.error == QKeychain::NoError)
        return success();
    return describe(QStringLiteral("store the key"), timeout_ms_, outcome.answered, outcome.error,
                    outcome.error_text);
}

Status QtKeychainKeyring::remove()
{
    if (const Status free = not_stuck(); !free)
        return free;
    const Outcome outcome = run(new QKeychain::DeletePasswordJob(service_));
    if (outcome.answered && (outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound))
        return success();
    return describe(QStringLiteral("remove the key"), timeout_ms_, outcome.answered, outcome.error,
                    outcome.error_text);
}

} // namespace ozmarel
