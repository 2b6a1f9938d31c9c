#pragma once

#include "credentials/api_key.h"

#include <QObject>
#include <QString>

#include <memory>

namespace QKeychain {
class Job;
}

namespace ozmarel {

// The desktop keyring through QtKeychain: the Secret Service (GNOME Keyring,
// KeePassXC and the like) or KWallet. QtKeychain answers asynchronously, so each
// call runs a nested event loop and gives up after timeout_ms; a request that is
// still unanswered then makes later calls fail at once until it ends, as
// QtKeychain would only queue them behind it.
class QtKeychainKeyring : public Keyring {
public:
    explicit QtKeychainKeyring(int timeout_ms = 5000,
                               const QString &service = QStringLiteral("Ozmarel"));
    ~QtKeychainKeyring() override;

    Status available() override;
    Result<std::optional<QByteArray>> read() override;
    Status write(const QByteArray &key) override;
    Status remove() override;

private:
    struct Outcome;
    Outcome run(QKeychain::Job *job);
    Status not_stuck() const;

    int timeout_ms_;
    QString service_;
    QObject watcher_;            // hears unanswered requests finish; gone with this keyring
    int unanswered_requests_ = 0;
};

} // namespace ozmarel
