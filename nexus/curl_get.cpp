/*
 * Carries a GET over libcurl on the calling thread, stepping the transfer in a loop so that a
 * cancel or a silence is noticed between steps. curl_get sets up the shared handles once, then
 * answers follow_redirects with a fresh Hop for each address. While run drives the transfer,
 * on_header and on_body fill that Hop and note when a caller's function wants to stop. Afterwards
 * curl_get weighs run's ending, the Hop's flags and libcurl's code, in that order, to hand back an
 * answer, a failure or the next address.
 */
#include "nexus/curl_get.h"

#include "nexus/curl_library.h"
#include "nexus/http_rules.h"

#include <QElapsedTimer>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace ozmarel {

namespace {

// How often a transfer with nothing to read looks at Cancel and at the clock.
constexpr int kPollMs = 50;
// Pieces arrive a TLS record (16 KiB) at a time; a report for each would flood
// the caller's thread.
constexpr qint64 kProgressEveryMs = 50;

// Owns the two libcurl handles that serve all hops of one curl_get call. Either may be null after
// construction, so they are checked before use; copying is off because two owners would free them
// twice.
struct Handles {
    explicit Handles(const CurlLibrary &curl) : curl(curl), easy(curl.easy_init()), multi(curl.multi_init()) {}
    ~Handles()
    {
        curl.multi_cleanup(multi);
        curl.easy_cleanup(easy);
    }
    Handles(const Handles &) = delete;
    Handles &operator=(const Handles &) = delete;

    const CurlLibrary &curl;
    CURL *const easy;
    CURLM *const multi;
};

// Owns one hop's request headers. libcurl keeps the pointer it gets rather than a copy, so the
// list has to live until run returns; the next hop sets its own list before the handle is used
// again.
struct HeaderList {
    explicit HeaderList(const CurlLibrary &curl) : curl(curl) {}
    ~HeaderList() { curl.slist_free_all(list); }
    HeaderList(const HeaderList &) = delete;
    HeaderList &operator=(const HeaderList &) = delete;

    const CurlLibrary &curl;
    curl_slist *list = nullptr;
};

// One request's answer, as libcurl hands it over.
struct Hop {
    const BodySink &sink;
    const CurlExtras &extras;
    HttpAnswer head; // status, reason and headers
    bool head_ended = false;
    bool redirect = false; // known once the head has ended
    qint64 body_bytes = 0;
    bool sink_stopped = false;
    QElapsedTimer since_activity;
};

void take_status_line(Hop &hop, const QByteArray &line)
{
    // "HTTP/1.1 200 OK"; an interim answer's line comes before the final one's.
    const int first = line.indexOf(' ');
    // In the sample the spaces are at 8 and 12, so the status is the 3 characters from 9 and the
    // reason starts at 13. Without a reason there is no second space and the status runs to the
    // end of the line.
    const int second = line.indexOf(' ', first + 1);
    hop.head.status = line.mid(first + 1, second < 0 ? -1 : second - first - 1).toInt();
    hop.head.reason = second < 0 ? QByteArray() : line.mid(second + 1);
    hop.head.headers.clear();
    hop.head_ended = false;
    hop.redirect = false;
}

// libcurl calls this once for each complete header line, line ending included and without a
// terminating null. Any return value other than the full length makes it abort the transfer.
size_t on_header(char *data, size_t size, size_t count, void *hop_pointer)
{
    Hop &hop = *static_cast<Hop *>(hop_pointer);
    const size_t length = size * count;
    hop.since_activity.restart();
    const QByteArray line = QByteArray(data, int(length)).trimmed();
    if (line.startsWith("HTTP/")) {
        take_status_line(hop, line);
    } else if (line.isEmpty()) {
        hop.head_ended = true;
        hop.redirect = http_rules::is_redirect(hop.head.status, header_value(hop.head, "Location"));
        // An interim answer (100 Continue) has a head of its own before the final one.
        const bool final_head = !hop.redirect && hop.head.status >= 200;
        if (final_head && hop.extras.on_head && !hop.extras.on_head(hop.head)) {
            hop.sink_stopped = true;
            return 0; // libcurl ends the transfer
        }
    } else if (const int colon = line.indexOf(':'); colon > 0) {
        hop.head.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return length;
}

size_t on_body(char *data, size_t size, size_t count, void *hop_pointer)
{
    Hop &hop = *static_cast<Hop *>(hop_pointer);
    const size_t length = size * count;
    hop.since_activity.restart();
    // A redirect's body is reported as taken but dropped; the sink gets only the body of the
    // answer that ends the chain.
    if (hop.redirect)
        return length;
    hop.body_bytes += qint64(length);
    // Not copied: the sink takes the piece before this returns.
    if (!hop.sink(QByteArray::fromRawData(data, int(length)))) {
        hop.sink_stopped = true;
        return 0; // libcurl ends the transfer
    }
    return length;
}

// The authorities the rest of the program trusts: the system's, which libcurl
// reads itself, and any the process added to Qt's default configuration.
void trust_added_authorities(const Handles &handles)
{
    QByteArray pem;
    for (const QSslCertificate &certificate : QSslConfiguration::defaultConfiguration().caCertificates())
        pem += certificate.toPem();
    if (pem.isEmpty())
        return;
    // pem dies with this function, hence the flag that makes libcurl keep its own copy.
    curl_blob blob{pem.data(), size_t(pem.size()), CURL_BLOB_COPY};
    handles.curl.easy_setopt(handles.easy, CURLOPT_CAINFO_BLOB, &blob);
}

void set_up(const Handles &handles, char *error_text, bool identity)
{
    handles.curl.easy_setopt(handles.easy, CURLOPT_NOSIGNAL, 1L);
    handles.curl.easy_setopt(handles.easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed by hand, so the key is decided anew at each hop.
    handles.curl.easy_setopt(handles.easy, CURLOPT_FOLLOWLOCATION, 0L);
    handles.curl.easy_setopt(handles.easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // Once set, libcurl offers both encodings and decodes the body before on_body sees it; left
    // unset, the bytes arrive as they were sent.
    if (!identity)
        handles.curl.easy_setopt(handles.easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    // Like the API's requests, which Qt sends without a proxy.
    handles.curl.easy_setopt(handles.easy, CURLOPT_PROXY, "");
    handles.curl.easy_setopt(handles.easy, CURLOPT_ERRORBUFFER, error_text);
    handles.curl.easy_setopt(handles.easy, CURLOPT_HEADERFUNCTION, on_header);
    handles.curl.easy_setopt(handles.easy, CURLOPT_WRITEFUNCTION, on_body);
    trust_added_authorities(handles);
}

bool is_certificate_failure(CURLcode code)
{
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return true;
    default:
        return false;
    }
}

QString failure_text(const CurlLibrary &curl, CURLcode code, const char *error_text)
{
    const QString detail = QString::fromUtf8(*error_text ? error_text : curl.easy_strerror(code));
    if (is_certificate_failure(code))
        return QStringLiteral("SSL handshake failed (") + detail + QLatin1Char(')');
    return detail;
}

// Done means only that libcurl finished; whether it succeeded is in the code. The other two leave
// that code untouched.
enum class Ending { Done, Cancelled, Stalled };

struct Progress {
    const TransferWatch &watch;
    QElapsedTimer since_report;
    qint64 reported = -1;

    void tell(const Handles &handles, const Hop &hop, bool last)
    {
        if (!watch.progress || !hop.head_ended || hop.redirect || hop.body_bytes == reported)
            return;
        // After a report at 0 ms, a piece at 10 ms is passed over and one at 60 ms is reported;
        // the last count is told whatever the clock says.
        if (!last && since_report.isValid() && since_report.elapsed() < kProgressEveryMs)
            return;
        curl_off_t total = -1;
        handles.curl.easy_getinfo(handles.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        watch.progress(hop.body_bytes, total);
        reported = hop.body_bytes;
        since_report.start();
    }
};

// Runs the request until it ends, the user stops it, or nothing arrives for
// inactivity_limit_ms; a long download that keeps flowing is never cut off.
Ending run(const Handles &handles, Hop &hop, int inactivity_limit_ms, Progress &progress, CURLcode &code)
{
    handles.curl.easy_setopt(handles.easy, CURLOPT_HEADERDATA, &hop);
    handles.curl.easy_setopt(handles.easy, CURLOPT_WRITEDATA, &hop);
    // Started before the first step, so connecting and the TLS handshake count against the limit
    // too.
    hop.since_activity.start();
    handles.curl.multi_add_handle(handles.multi, handles.easy);
    Ending ending = Ending::Done;
    for (int running = 1;;) {
        handles.curl.multi_perform(handles.multi, &running);
        // Told before the loop can end, or the final byte count would be lost.
        progress.tell(handles, hop, !running);
        if (!running)
            break;
        if (progress.watch.cancelled && progress.watch.cancelled()) {
            ending = Ending::Cancelled;
            break;
        }
        if (hop.since_activity.elapsed() >= inactivity_limit_ms) {
            ending = Ending::Stalled;
            break;
        }
        // Returns early when the socket is ready, so the wait delays only the next look at Cancel
        // and the clock, by about 50 ms at most.
        handles.curl.multi_poll(handles.multi, nullptr, 0, kPollMs, nullptr);
    }
    int left = 0;
    while (const CURLMsg *message = handles.curl.multi_info_read(handles.multi, &left))
        if (message->msg == CURLMSG_DONE)
            code = message->data.result;
    handles.curl.multi_remove_handle(handles.multi, handles.easy);
    return ending;
}

HttpAnswer answer_of(const Handles &handles, const Hop &hop, CURLcode code, const char *error_text)
{
    HttpAnswer answer = hop.head;
    answer.content_type = header_value(answer, "Content-Type");
    // Both count the bytes as sent, before any decoding of a compressed body.
    curl_off_t declared = -1;
    curl_off_t received = 0;
    handles.curl.easy_getinfo(handles.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    handles.curl.easy_getinfo(handles.easy, CURLINFO_SIZE_DOWNLOAD_T, &received);
    // Compared before the code is looked at, so 600 bytes of a declared 1000 are explained with
    // both numbers instead of libcurl's own text. With no status line the code alone decides.
    if (answer.status && declared >= 0 && received != declared)
        answer.failure = http_rules::broken_off_text(received, declared);
    else if (code != CURLE_OK)
        answer.failure = failure_text(handles.curl, code, error_text);
    return answer;
}

} // namespace

HttpAnswer curl_get(const QUrl &url, const KeyHolder &key, int inactivity_limit_ms, const BodySink &sink,
                    const TransferWatch &watch)
{
    return curl_get(url, key, inactivity_limit_ms, sink, watch, CurlExtras{});
}

HttpAnswer curl_get(const QUrl &url, const KeyHolder &key, int inactivity_limit_ms, const BodySink &sink,
                    const TransferWatch &watch, const CurlExtras &extras)
{
    QString why;
    const CurlLibrary *curl = load_curl(&why);
    if (!curl)
        return http_rules::failed(why);
    const Handles handles(*curl);
    if (!handles.easy || !handles.multi)
        return http_rules::failed(QStringLiteral("libcurl could not start a transfer"));
    char error_text[CURL_ERROR_SIZE] = {};
    set_up(handles, error_text, extras.identity);
    Progress progress{watch};
    return http_rules::follow_redirects(url, [&](const QUrl &current) -> http_rules::HopEnd {
        HeaderList headers(*curl);
        for (const auto &header : http_rules::request_headers(current, key) + extras.headers)
            headers.list = curl->slist_append(headers.list, header.first + ": " + header.second);
        curl->easy_setopt(handles.easy, CURLOPT_HTTPHEADER, headers.list);
        curl->easy_setopt(handles.easy, CURLOPT_URL, current.toEncoded().constData());
        // The buffer is shared by the hops; an old message must not explain a new failure.
        error_text[0] = '\0';
        Hop hop{sink, extras};
        CURLcode code = CURLE_OK;
        const Ending ending = run(handles, hop, inactivity_limit_ms, progress, code);
        // Asked again because the user may cancel during the step that finishes the transfer, when
        // run says Done.
        if (ending == Ending::Cancelled || (watch.cancelled && watch.cancelled()))
            return {http_rules::cancelled_answer()};
        if (ending == Ending::Stalled)
            return {http_rules::failed(http_rules::stalled_text(inactivity_limit_ms))};
        // Comes before libcurl's code is consulted, which would call the refusal a write error.
        if (hop.sink_stopped)
            return {http_rules::failed(http_rules::stopped_text())};
        // The code is not looked at here: a redirect whose head arrived is followed even if its
        // body broke off.
        if (hop.redirect)
            return {{}, header_value(hop.head, "Location")};
        return {answer_of(handles, hop, code, error_text)};
    });
}

} // namespace ozmarel
