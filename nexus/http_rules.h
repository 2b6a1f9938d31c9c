#pragma once

#include "core/result.h"
#include "nexus/nexus_http.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// What every GET of this program obeys, whichever library carries it: who
// receives the key, which redirects are followed, and how a failure reads.
namespace ozmarel::http_rules {

// The headers a request to url carries; the key only to the API's own origin over https.
QList<QPair<QByteArray, QByteArray>> request_headers(const QUrl &url, const KeyHolder &key);

bool is_redirect(int status, const QByteArray &location);

// How one request ended: with an answer to hand back (a failure included), or
// with a redirect to follow.
struct HopEnd {
    HttpAnswer answer;
    std::optional<QByteArray> redirect_to; // the redirect's Location
};

// Runs request for url and then for each address it is redirected to: at most
// 10 redirects, never from https to plain http, only to http and https
// addresses. request decides anew at each hop what it carries.
HttpAnswer follow_redirects(const QUrl &url, const std::function<HopEnd(const QUrl &)> &request);

QString stalled_text(int inactivity_limit_ms);
QString stopped_text();
QString broken_off_text(qint64 received, qint64 declared);

HttpAnswer failed(const QString &why);
HttpAnswer cancelled_answer();

} // namespace ozmarel::http_rules
