#pragma once

#include "nexus/nexus_http.h"

namespace ozmarel {

// The same GET as http_get, carried by libcurl on the calling thread, where the
// watch is heard too. A large body costs one TLS read and one hand-over per
// piece; Qt's reply passes each piece through a thread and two buffers of its own.
HttpAnswer curl_get(const QUrl &url, const KeyHolder &key, int inactivity_limit_ms, const BodySink &sink,
                    const TransferWatch &watch = {});

// What a transfer that continues a file asks beyond a plain GET.
struct CurlExtras {
    QList<QPair<QByteArray, QByteArray>> headers; // sent at every hop, after the rules' own
    // Hears the final answer's status and headers before its first body byte;
    // false stops the transfer (the answer then fails with stopped_text()).
    std::function<bool(const HttpAnswer &head)> on_head;
    // The body as the server stores it, never compressed on the way: a range
    // of it must mean the same bytes at every request.
    bool identity = false;
};
HttpAnswer curl_get(const QUrl &url, const KeyHolder &key, int inactivity_limit_ms, const BodySink &sink,
                    const TransferWatch &watch, const CurlExtras &extras);

} // namespace ozmarel
