/*
 * Performs a GET either through Qt on the caller's thread or through curl on a thread of its own,
 * and reports how it ended as an HttpAnswer. In http_get(), http_rules::follow_redirects drives
 * the hops: each sends a fresh request, run() waits for it and feeds the sink, and the hop ends in
 * a Location or a finished answer. Exchange carries what the reply alone can't tell from run() to
 * the code that judges the hop. Both ways block their caller but keep handling its events, so
 * other code on that thread can run before they return.
 */
#include "nexus/nexus_http.h"

#include "nexus/curl_get.h"
#include "nexus/http_rules.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

namespace ozmarel {

namespace {

constexpr qint64 kReadBufferSize = 4 * 1024 * 1024;

// The -1 for other schemes is also what QUrl::port() gives for an unset port, so two such URLs
// without ports still compare equal.
int default_port(const QString &scheme)
{
    if (scheme == QLatin1String("https"))
        return 443;
    if (scheme == QLatin1String("http"))
        return 80;
    return -1;
}

// Called once for each hop with that hop's URL, so the headers that depend on the KeyHolder are
// worked out for the address really asked.
QNetworkRequest request_for(const QUrl &url, const KeyHolder &key)
{
    QNetworkRequest request(url);
    // Qt would carry the key along on redirects it follows itself.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto &header : http_rules::request_headers(url, key))
        request.setRawHeader(header.first, header.second);
    return request;
}

int status_of(const QNetworkReply &reply)
{
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool is_redirect(const QNetworkReply &reply)
{
    return http_rules::is_redirect(status_of(reply), reply.rawHeader("Location"));
}

// Qt reports an HTTP error status as a network error too; the answer itself
// still arrived, and the caller judges its status.
bool error_from_status(QNetworkReply::NetworkError error)
{
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError)
        || error == QNetworkReply::ProtocolInvalidOperationError
        || error == QNetworkReply::ProxyAuthenticationRequiredError;
}

// What happened while run() waited. An aborted reply looks much the same whoever aborted it, so
// the three flags record which of the causes it was.
struct Exchange {
    bool stalled = false;
    bool cancelled = false;
    bool sink_stopped = false;
    qint64 body_bytes = 0;
    QStringList certificate_problems; // Qt's "SSL handshake failed" alone does not say why
};

// Waits for reply to finish, handing its body to sink unless it is a redirect.
// Every sign of progress restarts the inactivity timer, so a long download that
// keeps flowing is never cut off.
Exchange run(QNetworkReply &reply, int inactivity_limit_ms, const BodySink &sink, const TransferWatch &watch)
{
    Exchange exchange;
    QEventLoop loop;
    QTimer idle;
    idle.setSingleShot(true);
    idle.setInterval(inactivity_limit_ms);
    // Drains what the reply holds in chunks of at most kReadBufferSize. It is shared by readyRead
    // and the last call after the loop, and stops once the sink has refused a chunk or the reply
    // is closed by an abort.
    const auto take = [&] {
        while (!exchange.sink_stopped && reply.isOpen() && reply.bytesAvailable() > 0) {
            // The read comes before the redirect check on purpose: a redirect's body must be
            // consumed though it is thrown away, or the loop would spin on the same bytes.
            const QByteArray chunk = reply.read(kReadBufferSize);
            if (is_redirect(reply))
                continue;
            exchange.body_bytes += chunk.size();
            if (!sink(chunk)) {
                // Set before abort(), which can emit signals at once and so re-enter the handlers
                // here.
                exchange.sink_stopped = true;
                reply.abort();
            }
        }
    };
    QObject::connect(&idle, &QTimer::timeout, &loop, [&] {
        exchange.stalled = true;
        reply.abort();
    });
    QObject::connect(&reply, &QNetworkReply::readyRead, &loop, [&] {
        idle.start();
        take();
    });
    // The overload without arguments is chosen so that the byte counts aren't taken for an
    // interval; the one set above stays in force.
    QObject::connect(&reply, &QNetworkReply::downloadProgress, &idle, qOverload<>(&QTimer::start));
    if (watch.progress)
        QObject::connect(&reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64 total) {
            if (!is_redirect(reply))
                watch.progress(received, total);
        });
    // Polled, so that a stop is honoured at once even while nothing arrives.
    QTimer stop_check;
    if (watch.cancelled) {
        // A stop is noticed within about 50 ms, as long as the event loop isn't held up by other
        // work.
        stop_check.setInterval(50);
        QObject::connect(&stop_check, &QTimer::timeout, &loop, [&] {
            // The flag keeps the callback from being asked again once it has said yes.
            if (!exchange.cancelled && watch.cancelled()) {
                exchange.cancelled = true;
                reply.abort();
            }
        });
        stop_check.start();
    }
    QObject::connect(&reply, &QNetworkReply::metaDataChanged, &idle, qOverload<>(&QTimer::start));
    // The errors are only collected for the message. Nothing here tells Qt to ignore them, so the
    // handshake still fails.
    QObject::connect(&reply, &QNetworkReply::sslErrors, &loop, [&](const QList<QSslError> &errors) {
        for (const QSslError &error : errors)
            exchange.certificate_problems << error.errorString();
    });
    QObject::connect(&reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    idle.start();
    // A reply that has already finished won't emit finished again, and entering the loop would
    // then wait until some other event ended it.
    if (!reply.isFinished())
        loop.exec();
    // Bytes may still be buffered when finished arrives, so they are handed over before the
    // exchange is judged.
    take();
    return exchange;
}

HttpAnswer answer_of(const QNetworkReply &reply, const Exchange &exchange)
{
    HttpAnswer answer;
    answer.status = status_of(reply);
    answer.reason = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    answer.content_type = reply.rawHeader("Content-Type");
    answer.headers = reply.rawHeaderPairs();
    // Qt drops Content-Length when it decodes a compressed body itself.
    const QVariant declared = reply.header(QNetworkRequest::ContentLengthHeader);
    // With 1000 bytes declared and 600 received, the answer fails as broken off. Otherwise a
    // network error counts unless it merely mirrors an HTTP status: a 404 leaves failure empty,
    // while a connection lost after a 200 fills it.
    if (declared.isValid() && declared.toLongLong() != exchange.body_bytes)
        answer.failure = http_rules::broken_off_text(exchange.body_bytes, declared.toLongLong());
    else if (reply.error() != QNetworkReply::NoError && !(answer.status && error_from_status(reply.error())))
        answer.failure = reply.errorString();
    if (!exchange.certificate_problems.isEmpty())
        answer.failure += QStringLiteral(" (") + exchange.certificate_problems.join(QStringLiteral("; ")) + QLatin1Char(')');
    return answer;
}

// The transfer's thread hears the user's stop through stop, and hands its
// progress reports to the caller's thread through receiver, in order.
TransferWatch relayed_watch(const TransferWatch &watch, QObject &receiver, const std::atomic<bool> &stop)
{
    TransferWatch relay;
    // The transfer's thread reads only this atomic and doesn't call the caller's own function,
    // which therefore needs no locking of its own.
    relay.cancelled = [&stop] { return stop.load(); };
    // The report is queued to the thread receiver lives in. Both lambdas hold watch by reference,
    // so it must outlive the relay and the queued calls; reports still pending when receiver is
    // destroyed are discarded with it.
    if (watch.progress)
        relay.progress = [&receiver, &watch](qint64 received, qint64 total) {
            QMetaObject::invokeMethod(
                &receiver, [&watch, received, total] { watch.progress(received, total); }, Qt::QueuedConnection);
        };
    return relay;
}

} // namespace

QByteArray header_value(const HttpAnswer &answer, const QByteArray &name)
{
    // When a header is repeated, the first one received is returned.
    for (const auto &header : answer.headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    return QByteArray();
}

bool same_origin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme()
        && a.host(QUrl::FullyEncoded) == b.host(QUrl::FullyEncoded)
        && a.port(default_port(a.scheme())) == b.port(default_port(b.scheme()));
}

bool is_http_url(const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty()
        && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

HttpAnswer http_get(QNetworkAccessManager &manager, const QUrl &url, const KeyHolder &key,
                    int inactivity_limit_ms, const BodySink &sink, const TransferWatch &watch)
{
    return http_rules::follow_redirects(url, [&](const QUrl &current) -> http_rules::HopEnd {
        const std::unique_ptr<QNetworkReply> reply(manager.get(request_for(current, key)));
        // Without a bound Qt reads the network as fast as it can into the reply,
        // whatever the caller keeps up with.
        reply->setReadBufferSize(kReadBufferSize);
        const Exchange exchange = run(*reply, inactivity_limit_ms, sink, watch);
        // The order matters: the causes of an abort are told apart before the reply is looked at,
        // as its own error would be less exact. The watch is asked once more to catch a stop that
        // came after the last poll.
        if (exchange.cancelled || (watch.cancelled && watch.cancelled()))
            return {http_rules::cancelled_answer()};
        if (exchange.stalled)
            return {http_rules::failed(http_rules::stalled_text(inactivity_limit_ms))};
        if (exchange.sink_stopped)
            return {http_rules::failed(http_rules::stopped_text())};
        if (is_redirect(*reply))
            return {{}, reply->rawHeader("Location")};
        return {answer_of(*reply, exchange)};
    });
}

HttpAnswer http_get_in_thread(const QUrl &url, const KeyHolder &key, int inactivity_limit_ms, const BodySink &sink,
                              const TransferWatch &watch)
{
    // The worker's lambda uses this flag, the relay and the answer by reference, so the function
    // must not return before thread->wait() has.
    std::atomic<bool> stop{false};
    QObject receiver;
    const TransferWatch relay = relayed_watch(watch, receiver, stop);
    HttpAnswer answer;
    const std::unique_ptr<QThread> thread(
        QThread::create([&] { answer = curl_get(url, key, inactivity_limit_ms, sink, relay); }));
    QEventLoop loop;
    // The signal is emitted on the worker but loop lives here, so quit is queued. Even a transfer
    // that ends before exec() starts can't have its quit lost.
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    QTimer stop_check;
    if (watch.cancelled) {
        stop_check.setInterval(50);
        // Once set, stop stays set and the watch isn't asked again, because the left side
        // short-circuits.
        QObject::connect(&stop_check, &QTimer::timeout, &loop, [&] { stop = stop || watch.cancelled(); });
        stop_check.start();
    }
    thread->start();
    loop.exec();
    // Joining the thread makes the answer it wrote complete and visible here, and lets the QThread
    // be destroyed.
    thread->wait();
    // A stop that arrived too late to reach curl still counts, so the caller doesn't go on with a
    // transfer the user gave up.
    if (!answer.cancelled && watch.cancelled && watch.cancelled())
        return http_rules::cancelled_answer();
    return answer;
}

} // namespace ozmarel
