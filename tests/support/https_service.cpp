/*
 * Makes throwaway certificates by running openssl, and plays a small HTTP/1.1 server that gives
 * prepared answers to a test's client. A connection's bytes are gathered until the blank line that
 * ends the head, parsed, logged and matched to an answer by path. That answer is cut to a
 * requested range, compressed if wanted, and sent whole, in timed pieces or only in part. All of
 * it is driven by signals, so the thread that owns the service must run an event loop.
 */
#include "support/https_service.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <zlib.h>

#include <memory>
#include <optional>

namespace {

// The two req commands read [req] and [subject], though their -subj replaces the CN given here;
// [authority] and [server] are picked by name with -extensions. Clients match the host against
// subjectAltName, so it has to list both hosts that base() is used with.
const char kOpensslConfig[] = R"([req]
distinguished_name = subject
prompt = no
[subject]
CN = Ozmarel test
[authority]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[server]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost,IP:127.0.0.1
authorityKeyIdentifier = keyid
)";

// Returns an empty string on success, otherwise the reason with what openssl printed.
QString run_openssl(const QString &folder, const QStringList &arguments)
{
    QProcess openssl;
    openssl.setWorkingDirectory(folder);
    // openssl writes its complaints to standard error; merged, they are part of what readAll
    // returns below.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    // False when the program could not start as well as when it ran longer than a minute.
    if (!openssl.waitForFinished(60000))
        return QStringLiteral("could not run openssl (the openssl command is needed): ") + openssl.errorString();
    if (openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        return QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(openssl.readAll());
    return QString();
}

QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList new_key_arguments()
{
    // -nodes leaves the key unencrypted, so it can be read back without a passphrase. The key type
    // must agree with the QSsl::Ec that make() passes to QSslKey.
    return {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
}

struct ZStreamEnd {
    void operator()(z_stream *stream) const { deflateEnd(stream); }
};

QByteArray gzip(const QByteArray &data)
{
    z_stream stream{};
    // 15 is the largest window; adding 16 makes zlib write a gzip header and trailer instead of
    // its own.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    const std::unique_ptr<z_stream, ZStreamEnd> owner(&stream);
    // The single deflate call below has to finish the stream, so the buffer must hold the worst
    // case from the start; total_out then gives the true length.
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        return QByteArray();
    out.resize(int(stream.total_out));
    return out;
}

// The answer to "Range: bytes=N-" for a service that honours ranges: 206 and
// the body from byte N on, or 416 when N lies at or past its end.
CannedAnswer ranged(CannedAnswer answer, const QByteArray &range)
{
    // Other forms, such as "bytes=0-4" or "bytes=-5", get the whole body with the answer's own
    // status.
    if (!answer.ranges || !range.startsWith("bytes=") || !range.endsWith('-'))
        return answer;
    bool number = false;
    // Drops the 6 characters of "bytes=" and the final '-'. For a body of 12 bytes, "bytes=5-"
    // gives 5 and the answer says "bytes 5-11/12".
    const qint64 first = range.mid(6, range.size() - 7).toLongLong(&number);
    if (!number)
        return answer;
    const QByteArray whole = QByteArray::number(answer.body.size());
    // An empty body ends up here even for "bytes=0-".
    if (first >= answer.body.size()) {
        answer.status = 416;
        answer.reason = "Range Not Satisfiable";
        answer.headers.append({"Content-Range", "bytes */" + whole});
        answer.body.clear();
        return answer;
    }
    answer.status = 206;
    answer.reason = "Partial Content";
    answer.headers.append({"Content-Range", "bytes " + QByteArray::number(first) + '-'
                                                + QByteArray::number(answer.body.size() - 1) + '/' + whole});
    answer.body = answer.body.mid(int(first));
    return answer;
}

std::optional<LoggedRequest> parse_request(const QByteArray &head)
{
    // Splitting at '\n' leaves a '\r' on the lines, which the trimming below removes.
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    if (first.size() != 3)
        return std::nullopt;
    LoggedRequest request{first[0], first[1], {}};
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        // Only the first colon separates, so "Host: localhost:8080" keeps its port. A repeated
        // header keeps its last value.
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    return request;
}

QByteArray head_of(const CannedAnswer &answer, int body_size)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + answer.reason + "\r\n";
    // This is the length of the full body even when answer() sends less, so a client can tell that
    // a broken-off body is incomplete.
    if (!answer.without_length)
        head += "Content-Length: " + QByteArray::number(body_size) + "\r\n";
    head += "Connection: close\r\n";
    if (answer.gzip)
        head += "Content-Encoding: gzip\r\n";
    for (const auto &header : answer.headers)
        head += header.first + ": " + header.second + "\r\n";
    return head + "\r\n";
}

// Sends body in pieces spaced apart, then closes.
void send_in_pieces(QSslSocket *socket, const QByteArray &body, int pieces, int interval_ms)
{
    // As a child of the socket the timer goes away with it, so a client that leaves early ends the
    // sending. The first piece waits one interval too.
    auto *timer = new QTimer(socket);
    timer->setInterval(interval_ms);
    // Rounded up so that no bytes are left over: 10 bytes in 3 pieces go out as 4, 4 and 2. A
    // short body may need fewer pieces, as 4 bytes in 3 go out as 2 and 2.
    const int piece_size = (body.size() + pieces - 1) / pieces;
    // The lambda holds copies of what it captures, so the position is shared to last from one tick
    // to the next.
    auto sent = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, socket, [=] {
        socket->write(body.mid(*sent, piece_size));
        *sent += piece_size;
        if (*sent >= body.size()) {
            timer->stop();
            socket->disconnectFromHost();
        }
    });
    timer->start();
}

} // namespace

TestCertificates TestCertificates::make()
{
    TestCertificates made;
    QTemporaryDir folder;
    QFile config(folder.filePath(QStringLiteral("openssl.cnf")));
    if (!folder.isValid() || !config.open(QIODevice::WriteOnly) || config.write(kOpensslConfig) < 0) {
        made.error = QStringLiteral("could not write the openssl configuration");
        return made;
    }
    // Closing writes out the buffered text before openssl opens the file.
    config.close();
    const QString cnf = QStringLiteral("openssl.cnf");
    // The order matters: the authority signs itself, the server's key and request are made, and
    // the last step signs that request with the authority's key.
    const QList<QStringList> steps = {
        QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-config"), cnf,
                    QStringLiteral("-extensions"), QStringLiteral("authority"), QStringLiteral("-days"),
                    QStringLiteral("2"), QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                    QStringLiteral("-out"), QStringLiteral("ca.crt"), QStringLiteral("-subj"),
                    QStringLiteral("/CN=Ozmarel test authority")}
            + new_key_arguments(),
        QStringList{QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-config"), cnf,
                    QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                    QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost")}
            + new_key_arguments(),
        QStringList{QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                    QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.crt"),
                    QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-set_serial"),
                    QStringLiteral("2"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
                    cnf, QStringLiteral("-extensions"), QStringLiteral("server"), QStringLiteral("-out"),
                    QStringLiteral("server.crt")},
    };
    for (const QStringList &step : steps) {
        made.error = run_openssl(folder.path(), step);
        if (!made.error.isEmpty())
            return made;
    }
    // Everything is loaded into memory here because the temporary folder is removed on return.
    made.authority = QSslCertificate(file_bytes(folder.filePath(QStringLiteral("ca.crt"))));
    made.server = QSslCertificate(file_bytes(folder.filePath(QStringLiteral("server.crt"))));
    made.server_key = QSslKey(file_bytes(folder.filePath(QStringLiteral("server.key"))), QSsl::Ec);
    if (made.authority.isNull() || made.server.isNull() || made.server_key.isNull())
        made.error = QStringLiteral("Qt could not read the certificates openssl made");
    return made;
}

void trust_in_this_process(const QSslCertificate &authority)
{
    // This is a copy, so the added authority counts only once it is set back as the default.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificate(authority);
    QSslConfiguration::setDefaultConfiguration(config);
}

CannedAnswer CannedAnswer::json(const QByteArray &body)
{
    CannedAnswer answer;
    answer.headers = {{"Content-Type", "application/json"}};
    answer.body = body;
    return answer;
}

CannedAnswer CannedAnswer::redirect(int status, const QByteArray &location)
{
    CannedAnswer answer;
    answer.status = status;
    answer.reason = "Moved";
    answer.headers = {{"Location", location}};
    answer.body = "moved to " + location;
    return answer;
}

HttpsService::HttpsService(const TestCertificates &certificates)
    : certificate_(certificates.server), key_(certificates.server_key)
{
}

HttpsService::HttpsService() : encrypted_(false) {}

bool HttpsService::start()
{
    // With no port given the system picks a free one, so base() is meaningful only after this has
    // succeeded.
    return listen(QHostAddress::LocalHost);
}

QByteArray HttpsService::base(const QByteArray &host) const
{
    return (encrypted_ ? "https://" : "http://") + host + ':' + QByteArray::number(serverPort());
}

void HttpsService::route(const QByteArray &path, const CannedAnswer &answer)
{
    routes_.insert(path, answer);
}

void HttpsService::route_once(const QByteArray &path, const CannedAnswer &answer)
{
    // Holds one answer per path: a second call before the request comes replaces the first.
    once_.insert(path, answer);
}

void HttpsService::clear()
{
    routes_.clear();
    once_.clear();
    requests_.clear();
}

void HttpsService::incomingConnection(qintptr descriptor)
{
    // Until encryption is started a QSslSocket works as a plain TCP socket, so one class serves
    // both modes. The service as parent cleans up connections still open when it is destroyed.
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // The head may arrive over several readyRead signals, so the bytes so far are kept between
    // them.
    auto received = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::readyRead, this, [=] {
        if (received->endsWith("\r\n\r\n"))
            return; // answered already
        *received += socket->readAll();
        const int end = received->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // Cutting right after the blank line makes the check at the top recognise an answered
        // connection, even if more bytes came along with the head.
        received->truncate(end + 4);
        if (const auto request = parse_request(received->left(end)))
            answer(socket, *request);
        else
            socket->abort();
    });
    // An error and a disconnect may both be reported for one socket; calling deleteLater twice is
    // harmless.
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QSslSocket::errorOccurred, socket, &QObject::deleteLater);
    if (!encrypted_)
        return;
    socket->setLocalCertificate(certificate_);
    socket->setPrivateKey(key_);
    // Clients are not asked for a certificate of their own.
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->startServerEncryption();
}

void HttpsService::answer(QSslSocket *socket, const LoggedRequest &request)
{
    // Logged before the lookup, so requests that get 404 are recorded too, with their query, which
    // the lookup leaves out.
    requests_.append(request);
    const QByteArray path = request.target.split('?').value(0);
    const CannedAnswer routed = once_.contains(path) ? once_.take(path)
                                                     : routes_.value(path, CannedAnswer{404, "Not Found", {}, "no such route"});
    CannedAnswer answer = ranged(routed, request.headers.value("range"));
    // The range was cut from the plain body, so its positions count uncompressed bytes. The head
    // needs the size after compression.
    const QByteArray body = answer.gzip ? gzip(answer.body) : answer.body;
    socket->write(head_of(answer, body.size()));
    // Stalling goes before breaking off, and both before pieces. 0 is a valid count and sends the
    // head alone.
    if (answer.stall_after >= 0) {
        socket->write(body.left(answer.stall_after));
    } else if (answer.break_off_after >= 0) {
        socket->write(body.left(answer.break_off_after));
        socket->disconnectFromHost();
    } else if (answer.pieces > 1) {
        send_in_pieces(socket, body, answer.pieces, answer.piece_interval_ms);
    } else {
        socket->write(body);
        // Bytes still waiting to be written go out before the connection closes.
        socket->disconnectFromHost();
    }
}

TestCertificates TestCertificates::make_trusted()
{
    TestCertificates made = make();
    if (made.error.isEmpty())
        trust_in_this_process(made.authority);
    return made;
}

void serve_as_nexus(const HttpsService &service, const QByteArray &key)
{
    // The service must be started already, since the address contains its port. Programs this
    // process starts later inherit both variables unless given an environment of their own.
    qputenv("OZMAREL_NEXUS_API_URL", service.base());
    qputenv("NEXUS_API_KEY", key);
}
