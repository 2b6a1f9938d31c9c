#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;

namespace ozmarel {

// Who may receive the API key and the program's name and version: only https
// requests to the API's own origin.
struct KeyHolder {
    QUrl api_origin;
    QByteArray api_key;
};

// Takes the final answer's body as it arrives; returns false to stop the transfer.
using BodySink = std::function<bool(const QByteArray &chunk)>;

// Hears a transfer's progress and may stop it at once, whether or not bytes flow.
struct TransferWatch {
    std::function<void(qint64 received, qint64 total)> progress; // total < 0 when unknown
    std::function<bool()> cancelled;
};

// How one GET ended. failure is empty when an answer arrived whole, whatever its
// HTTP status; otherwise it says what went wrong, ready to follow a colon.
struct HttpAnswer {
    int status = 0;
    QByteArray reason;
    QByteArray content_type;
    QList<QPair<QByteArray, QByteArray>> headers; // as received
    QString failure;
    bool cancelled = false; // stopped through the watch; failure says so too
};

// The value of the answer's header name (any case); empty when it is missing.
QByteArray header_value(const HttpAnswer &answer, const QByteArray &name);

bool same_origin(const QUrl &a, const QUrl &b);
bool is_http_url(const QUrl &url);

// GETs url, following up to 10 redirects itself (never from https to http), so
// the key is decided anew at each hop. Each request fails after inactivity_limit_ms
// without progress; a body shorter than its Content-Length is a failure. Runs a
// nested event loop while waiting.
HttpAnswer http_get(QNetworkAccessManager &manager, const QUrl &url, const KeyHolder &key,
                    int inactivity_limit_ms, const BodySink &sink, const TransferWatch &watch = {});

// The same GET for a large body, carried by libcurl on a thread of its own: sink
// runs on that thread, while the watch is heard on the caller's, which runs a
// nested event loop until the transfer ends.
HttpAnswer http_get_in_thread(const QUrl &url, const KeyHolder &key, int inactivity_limit_ms, const BodySink &sink,
                              const TransferWatch &watch = {});

} // namespace ozmarel
