#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

class QLocalSocket;

namespace ozmarel {

// Keeps every installation in one window. The first program started listens on
// a local socket in the user's runtime folder; one started later with an nxm link
// (as a browser starts it) hands the link over and leaves. Only the user can
// connect, and only a well-formed nxm link, one per connection, is taken.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // The socket's path: "ozmarel-UID" in the runtime folder; empty when there is none.
    static QString default_socket_path();

    explicit SingleInstance(const QString &socket_path = default_socket_path(), QObject *parent = nullptr);

    // Gives link to the program listening already; true once it took the link.
    // A link that is not well-formed is never sent.
    bool hand_off(const QString &link, int timeout_ms = 10000);

    // Starts listening, replacing a socket that nobody answers on any more;
    // false when another program answers on it, or no socket could be made.
    bool listen();

    QString socket_path() const { return path_; }

Q_SIGNALS:
    void link_received(const QString &link);

private:
    void take_connection();
    void answer(QLocalSocket *socket, const QByteArray &line);

    QString path_;
    QLocalServer server_;
};

} // namespace ozmarel
