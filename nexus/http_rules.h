#pragma once

#include "core/result.h"
#include "nexus/nexus_http.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

// What every GET of this program obeys, whichever library carries it: who
// receives the key, which redirects are followed, and how a failure reads.
namespace ozmarel::http_rules {

constexpr int kMaxRedirects = 10;

// The headers a request to url carries; the key only to the API's own origin over https.
QList<QPair<QByteArray, QByteArray>> request_headers(const QUrl &url, const KeyHolder &key);

bool is_redirect(int status, const QByteArray &location);

// Where a redirect from `from` leads, or why it is refused.
Result<QUrl> next_hop(const QUrl &from, const QByteArray &location);

QString stalled_text(int inactivity_limit_ms);
QString broken_off_text(qint64 received, qint64 declared);
QString too_many_redirects_text();

HttpAnswer failed(const QString &why);
HttpAnswer cancelled_answer();

} // namespace ozmarel::http_rules
