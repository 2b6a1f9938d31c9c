#pragma once

#include "nexus/nexus_http.h"

namespace ozmarel {

// The same GET as http_get, carried by libcurl on the calling thread, where the
// watch is heard too. A large body costs one TLS read and one hand-over per
// piece; Qt's reply passes each piece through a thread and two buffers of its own.
HttpAnswer curl_get(const QUrl &url, const KeyHolder &key, int inactivity_limit_ms, const BodySink &sink,
                    const TransferWatch &watch = {});

} // namespace ozmarel
