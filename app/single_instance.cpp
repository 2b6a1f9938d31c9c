#include "single_instance.h"

#include "nexus/nxm_link.h"

#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include <memory>

#include <unistd.h>

namespace ozmarel {

namespace {

// How long a connection may take to send its link before it is dropped.
constexpr int kConnectionLimitMs = 5000;
const QByteArray kTaken = "taken\n";
const QByteArray kRefused = "refused\n";

void drop(QLocalSocket *socket)
{
    socket->abort();
    socket->deleteLater();
}

bool answers(const QString &path)
{
    QLocalSocket probe;
    probe.connectToServer(path);
    const bool connected = probe.waitForConnected(2000);
    probe.abort();
    return connected;
}

} // namespace

QString SingleInstance::default_socket_path()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        return QString();
    return folder + QStringLiteral("/ozmarel-") + QString::number(getuid());
}

SingleInstance::SingleInstance(const QString &socket_path, QObject *parent) : QObject(parent), path_(socket_path)
{
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::take_connection);
}

bool SingleInstance::hand_off(const QString &link, int timeout_ms)
{
    if (path_.isEmpty() || !parse_nxm_link(link))
        return false;
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (!socket.waitForConnected(timeout_ms))
        return false;
    socket.write(link.trimmed().toUtf8() + '\n');
    if (!socket.waitForBytesWritten(timeout_ms))
        return false;
    QByteArray reply;
    while (!reply.contains('\n') && reply.size() < 64 && socket.waitForReadyRead(timeout_ms))
        reply += socket.readAll();
    socket.abort();
    return reply == kTaken;
}

bool SingleInstance::listen()
{
    if (path_.isEmpty())
        return false;
    // Checked first: with access options set, Qt would move its socket over a
    // living one instead of failing.
    if (answers(path_))
        return false;
    QLocalServer::removeServer(path_);
    return server_.listen(path_);
}

void SingleInstance::take_connection()
{
    while (QLocalSocket *socket = server_.nextPendingConnection()) {
        auto received = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, socket, [this, socket, received] {
            *received += socket->read(NXM_LINK_MAX_BYTES + 1 - received->size());
            const int end = received->indexOf('\n');
            if (end >= 0)
                answer(socket, received->left(end));
            else if (received->size() > NXM_LINK_MAX_BYTES)
                drop(socket);
        });
        QTimer::singleShot(kConnectionLimitMs, socket, [socket] { drop(socket); });
    }
}

void SingleInstance::answer(QLocalSocket *socket, const QByteArray &line)
{
    disconnect(socket, &QLocalSocket::readyRead, socket, nullptr);
    const QString link = QString::fromUtf8(line).trimmed();
    const bool well_formed = parse_nxm_link(link).ok();
    socket->write(well_formed ? kTaken : kRefused);
    socket->disconnectFromServer();
    // Not from inside the socket's own signal: the installation runs an event loop.
    if (well_formed)
        QTimer::singleShot(0, this, [this, link] { Q_EMIT link_received(link); });
}

} // namespace ozmarel
