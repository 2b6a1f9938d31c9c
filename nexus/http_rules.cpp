/*
 * Decides where a GET may go and which headers it carries there, and words the failures; the
 * transfer itself belongs to the caller's request callback. follow_redirects() calls that callback
 * once per hop and hands back the first answer without a redirect_to. A refused or surplus
 * redirect becomes a failed() answer instead. Nothing is remembered between calls.
 */
#include "nexus/http_rules.h"

namespace ozmarel::http_rules {

namespace {

constexpr int kMaxRedirects = 10;

// Where a redirect from `from` leads, or why it is refused.
Result<QUrl> next_hop(const QUrl &from, const QByteArray &location)
{
    // A relative Location is resolved against the address just requested, so "/b" stays on the
    // same host.
    const QUrl target = from.resolved(QUrl::fromEncoded(location));
    if (!is_http_url(target))
        return Failure{QStringLiteral("a redirect to \"%1\" was refused: only http and https addresses are followed")
                           .arg(target.toDisplayString())};
    if (from.scheme() == QLatin1String("https") && target.scheme() == QLatin1String("http"))
        return Failure{QStringLiteral("a redirect from https to plain http (%1) was refused")
                           .arg(target.toDisplayString())};
    return target;
}

} // namespace

QList<QPair<QByteArray, QByteArray>> request_headers(const QUrl &url, const KeyHolder &key)
{
    QList<QPair<QByteArray, QByteArray>> headers{{"User-Agent", "Ozmarel/" OZMAREL_VERSION}};
    // Another origin, or the API's own over plain http, gets User-Agent alone.
    if (url.scheme() != QLatin1String("https") || !same_origin(url, key.api_origin))
        return headers;
    // The service asks every program using its API to name itself.
    headers.append(qMakePair(QByteArray("Application-Name"), QByteArray("Ozmarel")));
    headers.append(qMakePair(QByteArray("Application-Version"), QByteArray(OZMAREL_VERSION)));
    if (!key.api_key.isEmpty())
        headers.append(qMakePair(QByteArray("apikey"), key.api_key));
    return headers;
}

bool is_redirect(int status, const QByteArray &location)
{
    switch (status) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
        // Without a Location there is nowhere to go, so a bare 302 counts as an ordinary answer.
        return !location.isEmpty();
    default:
        return false;
    }
}

HttpAnswer follow_redirects(const QUrl &url, const std::function<HopEnd(const QUrl &)> &request)
{
    QUrl current = url;
    for (int redirects = 0;; ++redirects) {
        HopEnd end = request(current);
        if (!end.redirect_to)
            return std::move(end.answer);
        // redirects is 0 during the first request, so the tenth redirect is still followed and the
        // eleventh, met when redirects is 10, fails after 11 requests.
        if (redirects == kMaxRedirects)
            return failed(QStringLiteral("it was redirected more than %1 times").arg(kMaxRedirects));
        const auto next = next_hop(current, *end.redirect_to);
        if (!next)
            return failed(next.error());
        current = next.value();
    }
}

QString stalled_text(int inactivity_limit_ms)
{
    // 1500 reads as "1.5 seconds", 1000 as "1 second".
    const double seconds = inactivity_limit_ms / 1000.0;
    return QStringLiteral("nothing arrived for ") + QString::number(seconds)
         + (seconds == 1 ? QStringLiteral(" second") : QStringLiteral(" seconds"));
}

QString broken_off_text(qint64 received, qint64 declared)
{
    return QStringLiteral("the connection broke off after %1 of %2 bytes").arg(received).arg(declared);
}

QString stopped_text()
{
    return QStringLiteral("the transfer was stopped");
}

HttpAnswer failed(const QString &why)
{
    HttpAnswer answer;
    answer.failure = why;
    return answer;
}

HttpAnswer cancelled_answer()
{
    HttpAnswer answer = failed(QStringLiteral("the transfer was cancelled"));
    answer.cancelled = true;
    return answer;
}

} // namespace ozmarel::http_rules
