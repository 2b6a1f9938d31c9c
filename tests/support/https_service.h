#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>

class QSslSocket;

// A certificate authority and a server certificate for "localhost" and
// 127.0.0.1 signed by it, made with the openssl command line.
struct TestCertificates {
    QSslCertificate authority;
    QSslCertificate server;
    QSslKey server_key;
    QString error; // why they could not be made; empty when they were

    static TestCertificates make();
    // The same, with the authority trusted by every TLS connection this process opens.
    static TestCertificates make_trusted();
};

// Every TLS connection this process opens from now on trusts authority too.
void trust_in_this_process(const QSslCertificate &authority);

class HttpsService;

// Makes service this process's Nexus Mods API, reached with key.
void serve_as_nexus(const HttpsService &service, const QByteArray &key);

// What the service answers on one path.
struct CannedAnswer {
    int status = 200;
    QByteArray reason = "OK";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool gzip = false;        // sends the body gzip-encoded with Content-Encoding: gzip
    int break_off_after = -1; // closes the connection after this many body bytes
    int stall_after = -1;     // sends this many body bytes, then nothing, leaving the connection open
    int pieces = 1;           // sends the body in this many pieces ...
    int piece_interval_ms = 0; // ... this far apart
    bool ranges = false;       // answers "Range: bytes=N-" with 206 and the body from byte N
    bool without_length = false; // sends no Content-Length: the body ends where the connection does

    static CannedAnswer json(const QByteArray &body);
    static CannedAnswer redirect(int status, const QByteArray &location);
};
// Declared here, not in the suites that use it as test data: a type's
// metatype may be declared only once in a file that compiles several suites.
Q_DECLARE_METATYPE(CannedAnswer)

struct LoggedRequest {
    QByteArray method;
    QByteArray target;                    // as sent, e.g. "/v1/games/x/mods/42.json"
    QMap<QByteArray, QByteArray> headers; // names in lower case
};

// An HTTPS server on 127.0.0.1 serving canned answers and logging every request.
// It runs on the caller's thread, so any event loop the client runs serves it.
// Every answer closes its connection. An unknown path gets 404.
class HttpsService : public QTcpServer {
public:
    explicit HttpsService(const TestCertificates &certificates);
    HttpsService(); // speaks plain http, for what must never go out unencrypted

    bool start(); // on a free port
    // "https://HOST:PORT"; "localhost" reaches the same server under another origin.
    QByteArray base(const QByteArray &host = "127.0.0.1") const;

    void route(const QByteArray &path, const CannedAnswer &answer);
    // The next request for path gets answer, the ones after it the path's route,
    // as a download server does with an address that ran out after its first use.
    void route_once(const QByteArray &path, const CannedAnswer &answer);
    void clear(); // forgets the routes and the requests
    const QList<LoggedRequest> &requests() const { return requests_; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void answer(QSslSocket *socket, const LoggedRequest &request);

    bool encrypted_ = true;
    QSslCertificate certificate_;
    QSslKey key_;
    QMap<QByteArray, CannedAnswer> routes_;
    QMap<QByteArray, CannedAnswer> once_;
    QList<LoggedRequest> requests_;
};
