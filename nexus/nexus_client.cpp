/*
 * Turns a mod ID, a chosen file or an nxm link into an archive in the game folder. The download
 * functions check their input, build one Session and walk a chain of small API requests through
 * get_api, until an address is known and download_archive can stream the file. The first failure
 * ends the chain and travels back as a Result. On the way out with_refused_key gives it a kind of
 * its own if the Session met a 401, and without_keys then blanks the keys out of its text.
 */
#include "nexus/nexus_client.h"

#include "nexus/download_file.h"
#include "nexus/nexus_files.h"
#include "nexus/nexus_http.h"
#include "nexus/nexus_info.h"
#include "nexus/nexus_refusals.h"
#include "nexus/nexus_urls.h"
#include "nexus/nxm_link.h"
#include "core/paths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QNetworkAccessManager>

namespace ozmarel {

namespace {

// An unset or blank variable gives the built-in base. Any other value is used only if it is a bare
// https origin, and comes back without a path, as api_url puts its own in.
Result<QUrl> api_base_from_environment()
{
    const QString text = qEnvironmentVariable(NEXUS_API_BASE_VARIABLE).trimmed();
    if (text.isEmpty())
        return QUrl(QString::fromLatin1(NEXUS_API_BASE));
    QUrl base(text, QUrl::StrictMode);
    const bool bare = base.path().isEmpty() || base.path() == QLatin1String("/");
    // api_url replaces the path and may set the query, so parts given here would be dropped or end
    // up in the requests; refusing them tells the user.
    if (!base.isValid() || base.scheme() != QLatin1String("https") || base.host().isEmpty()
        || !base.userInfo().isEmpty() || !bare || base.hasQuery() || base.hasFragment())
        return Failure{QStringLiteral("%1 must be an https address with a host and an optional port, "
                                      "such as %2; it is \"%3\"")
                           .arg(QLatin1String(NEXUS_API_BASE_VARIABLE), QLatin1String(NEXUS_API_BASE), text)};
    base.setPath(QString());
    return base;
}

const QString kGamePath = QStringLiteral("/v1/games/") + QLatin1String(NEXUS_GAME_DOMAIN);

QUrl api_url(const QUrl &api_base, const QString &path, const QString &query = QString())
{
    QUrl url = api_base;
    url.setPath(path);
    // The query has to be percent-encoded already: in this mode %2B is kept as an encoded plus.
    if (!query.isEmpty())
        url.setQuery(query, QUrl::StrictMode);
    return url;
}

// Pairs the key with the origin it belongs to; the request rules compare each address with that
// origin, so a redirect elsewhere goes out without the key.
KeyHolder key_holder(const NexusConfig &config)
{
    return {config.api_base, config.api_key};
}

// Only the user's stop is watched here: the answer is small.
TransferWatch stop_watch(const ProgressHooks &progress)
{
    return {{}, progress.cancelled};
}

// Keeps a reference to progress but a copy of name. The hooks therefore have to outlive the
// transfer, which they do because download_archive waits for its end.
TransferWatch download_watch(const ProgressHooks &progress, const QString &name)
{
    return {[&progress, name](qint64 received, qint64 total) {
                progress.tell(ProgressStage::Download, name, received, total);
            },
            progress.cancelled};
}

// One installation's way to the service.
struct Session {
    // Stores references only, so the arguments must outlive the session; here it is a local of the
    // function that received them.
    Session(const NexusConfig &config, const QString &game_folder, const std::function<void(const QString &)> &status,
            const ProgressHooks &progress)
        : config(config), game_folder(game_folder), status(status), progress(progress)
    {
    }

    const NexusConfig &config;
    const QString &game_folder;
    const std::function<void(const QString &)> &status;
    const ProgressHooks &progress;
    QNetworkAccessManager manager;
    bool key_refused = false; // the service answered 401 at some point
};

// A failure after the service refused the key is of its own kind: the caller
// forgets that key.
template <typename T>
Result<T> with_refused_key(Result<T> result, const Session &session)
{
    // A success is passed on even if some request met a 401, and a failure without one keeps its
    // own kind.
    if (result || !session.key_refused)
        return result;
    return Failure{result.error(), FailureKind::KeyRejected};
}

// The body is kept beside the HTTP answer because it arrives through the sink; refused() must be
// asked before the body is parsed.
struct ApiAnswer {
    HttpAnswer http;
    QByteArray body;

    QByteArray charset() const { return declared_charset(http.content_type); }
    bool refused() const { return is_refusal(http.status); }
};

// A refusal comes back as the answer, for the caller to explain; a transfer
// that broke or was stopped, as a failure starting with failure_start.
Result<ApiAnswer> get_api(Session &session, const QUrl &url, const QString &failure_start)
{
    ApiAnswer answer;
    answer.http = http_get(session.manager, url, key_holder(session.config), session.config.inactivity_limit_ms,
                           [&](const QByteArray &chunk) {
                               answer.body += chunk;
                               return true;
                           },
                           stop_watch(session.progress));
    // Noted before any return below, so the refusal is remembered whatever becomes of this answer.
    if (answer.http.status == 401)
        session.key_refused = true;
    if (answer.http.cancelled)
        return cancelled_by_user();
    // A refusal goes through even with a failure text set, since its status says more than the
    // text.
    if (!answer.refused() && !answer.http.failure.isEmpty())
        return Failure{failure_start + answer.http.failure};
    return answer;
}

// One request serves both fetch_information and fetch_mod_name, which read different things from
// the same body. Refusals end here: a rate limit whose reset the answer tells is explained, the
// rest are named by status and mod.
Result<ApiAnswer> fetch_information_answer(Session &session, const QString &mod_id)
{
    auto answer = get_api(session, information_url(session.config.api_base, mod_id),
                          QStringLiteral("Could not get the information for mod %1 from Nexus Mods: ").arg(mod_id));
    if (!answer || !answer->refused())
        return answer;
    if (tells_rate_limit_reset(answer->http))
        return Failure{rate_limit_reached(answer->http)};
    return Failure{QStringLiteral("Nexus Mods answered %1 for mod %2").arg(status_line(answer->http), mod_id)};
}

Result<ModInformation> fetch_information(Session &session, const QString &mod_id)
{
    const auto answer = fetch_information_answer(session, mod_id);
    if (!answer)
        return answer.failure();
    return parse_mod_information(answer->body, answer->charset());
}

Result<QString> fetch_mod_name(Session &session, const QString &mod_id)
{
    const auto answer = fetch_information_answer(session, mod_id);
    if (!answer)
        return answer.failure();
    return parse_mod_name(answer->body, answer->charset());
}

Result<std::vector<ModFile>> fetch_files(Session &session, const QString &mod_id)
{
    const auto answer = get_api(session, files_url(session.config.api_base, mod_id),
                                QStringLiteral("Could not get the file list of mod %1 from Nexus Mods: ").arg(mod_id));
    if (!answer)
        return answer.failure();
    if (answer->refused()) {
        const QString refusal = service_refusal(answer->http);
        return Failure{!refusal.isEmpty() ? refusal
                                          : QStringLiteral("Nexus Mods answered %1 for the file list of mod %2")
                                                .arg(status_line(answer->http), mod_id)};
    }
    return parse_mod_files(answer->body, answer->charset());
}

// The same status means different things by route. A 403 with a link says the link was refused,
// without one that the account is not premium; 410 means an expired link only where there is one.
// Everything else falls to the shared texts.
QString download_link_refusal(const HttpAnswer &answer, const QString &mod_id, const QString &file_id,
                              const NxmLink *link)
{
    if (answer.status == 403)
        return link ? link_refused(answer) : premium_only(answer);
    if (answer.status == 410 && link)
        return link_expired(answer);
    const QString refusal = service_refusal(answer);
    if (!refusal.isEmpty())
        return refusal;
    return QStringLiteral("Nexus Mods answered %1 for the download link of file %2 of mod %3")
        .arg(status_line(answer), file_id, mod_id);
}

Result<QString> fetch_download_link(Session &session, const QString &mod_id, const QString &file_id,
                                    const NxmLink *link = nullptr)
{
    const auto answer = get_api(session, download_link_url(session.config.api_base, mod_id, file_id, link),
                                QStringLiteral("Could not get the download link of file %1 of mod %2 from Nexus Mods: ")
                                    .arg(file_id, mod_id));
    if (!answer)
        return answer.failure();
    if (answer->refused())
        return Failure{download_link_refusal(answer->http, mod_id, file_id, link)};
    return parse_download_link(answer->body, answer->charset());
}

// Streams the archive into a temporary file beside its final name, so a broken
// transfer leaves nothing behind and an older archive of that name untouched.
// Its MD5 is taken beside the installation, as a local archive's is: hashed
// here, on the way, it made a 1 GiB download take 1.9 times curl's time.
Status download_archive(Session &session, const QString &address, const QString &name, const QString &path)
{
    const QUrl url(address);
    // The address came from an answer, so its scheme is checked before a temporary file is made.
    if (!is_http_url(url))
        return Failure{QStringLiteral("The download address Nexus Mods gave for %1 is not an http or https address")
                           .arg(name)};
    // Each early return below destroys file and with it the uncommitted temporary file.
    DownloadFile file(path);
    if (const Status opened = file.open(); !opened)
        return opened.failure();
    // On a thread of its own: a window waiting for a large archive stays
    // responsive, and the transfer does not wait for it.
    const HttpAnswer answer =
        http_get_in_thread(url, key_holder(session.config), session.config.inactivity_limit_ms,
                           [&file](const QByteArray &piece) { return file.write(piece); },
                           download_watch(session.progress, name));
    if (answer.cancelled)
        return cancelled_by_user();
    // Asked before the transfer's failure: when a write fails, the sink stops the transfer, and
    // the answer would only say that it was stopped, not what went wrong with the file.
    if (const Status written = file.failure(); !written)
        return written.failure();
    if (!answer.failure.isEmpty())
        return Failure{QStringLiteral("The download of %1 failed: %2").arg(name, answer.failure)};
    // Reached only when neither the file nor the transfer failed; the rename is the moment an
    // older archive is replaced, and its own failure becomes the result.
    return file.commit();
}

// The common end of both ways to an address. file_name must be a bare name, since it is joined to
// the game folder as it is; callers get it from archive_file_name or safe_file_name.
Result<NexusDownload> download_as(Session &session, const QString &address, const QString &name,
                                  const QString &file_name, const NexusOrigin &origin)
{
    if (session.status)
        session.status(QStringLiteral("Status: Downloading ") + name + QStringLiteral("..."));
    const QString path = join_path(session.game_folder, file_name);
    if (const Status downloaded = download_archive(session, address, name, path); !downloaded)
        return downloaded.failure();
    return NexusDownload{name, path, origin};
}

Failure no_main_file(const QString &name, const QString &mod_id)
{
    return Failure{QStringLiteral("Nexus Mods lists no main file for %1 (mod %2), only optional, update, old or "
                                  "archived files, so there is no file to install by its ID; use the \"Mod Manager "
                                  "Download\" button of the file you want on the website")
                       .arg(name, mod_id)};
}

// The service's own route: the mod's files, its main one, that file's download link.
Result<NexusDownload> download_main_file(Session &session, const QString &mod_id, const QString &name)
{
    const auto files = fetch_files(session, mod_id);
    if (!files)
        return files.failure();
    const auto file = choose_main_file(files.value());
    if (!file)
        return no_main_file(name, mod_id);
    const auto address = fetch_download_link(session, mod_id, file->file_id);
    if (!address)
        return address.failure();
    return download_as(session, address.value(), name, safe_file_name(file->file_name, archive_file_name(name, mod_id)),
                       origin_of(mod_id, *file));
}

Result<NexusDownload> download_by_id(Session &session, const QString &mod_id)
{
    const auto information = fetch_information(session, mod_id);
    if (!information)
        return information.failure();
    // The main-file route costs two more API requests, file list and download link; otherwise the
    // information already holds the address.
    if (information->from_service)
        return download_main_file(session, mod_id, information->name);
    return download_as(session, information->download_url, information->name,
                       archive_file_name(information->name, mod_id), origin_of_mod(mod_id));
}

// The link first: an nxm link's key is what runs out, and a stale one should
// cost one request only. Without a link, only a premium account gets one.
Result<NexusDownload> download_file(Session &session, const QString &mod_id, const QString &file_id,
                                    const NxmLink *link)
{
    const auto address = fetch_download_link(session, mod_id, file_id, link);
    if (!address)
        return address.failure();
    const auto name = fetch_mod_name(session, mod_id);
    if (!name)
        return name.failure();
    const auto files = fetch_files(session, mod_id);
    if (!files)
        return files.failure();
    const QString fallback = archive_file_name(name.value(), mod_id);
    // A file missing from the list does not end the download, as its address is already known: it
    // gets the fallback name and the mod's own origin.
    const auto file = find_file(files.value(), file_id);
    NexusOrigin origin = origin_of_mod(mod_id);
    if (file)
        origin = origin_of(mod_id, *file);
    // Set in both cases, so the origin names the requested file even when the list did not.
    origin.file_id = file_id;
    return download_as(session, address.value(), name.value(),
                       file ? safe_file_name(file->file_name, fallback) : fallback, origin);
}

// Session holds a QNetworkAccessManager, which needs a QCoreApplication; the callers therefore ask
// this before they build one.
Status needs_application()
{
    if (!QCoreApplication::instance())
        return Failure{QStringLiteral("Downloading from Nexus Mods needs a running application")};
    return success();
}

Result<NexusDownload> fetch_mod(const NexusConfig &config, const QString &source, const QString &game_folder,
                                const std::function<void(const QString &)> &status,
                                const ProgressHooks &progress)
{
    if (const auto ready = needs_application(); !ready)
        return ready.failure();
    const QString trimmed = source.trimmed();
    if (!is_mod_id(trimmed))
        return Failure{QStringLiteral("\"%1\" is not a Nexus Mods mod ID").arg(trimmed)};
    Session session(config, game_folder, status, progress);
    // For the source " 00042 " the trimmed text passes the digit check and the requests name mod
    // 42.
    return with_refused_key(download_by_id(session, canonical_mod_id(trimmed)), session);
}

Result<NxmLink> usable_link(const QString &text)
{
    auto link = parse_nxm_link(text);
    if (!link)
        return link;
    // Measured against the clock at each call, so a link that passed once can fail later.
    if (const auto usable = check_nxm_link(link.value(), QDateTime::currentDateTimeUtc()); !usable)
        return usable.failure();
    return link;
}

// Whatever a server or Qt put into the text, the keys stay out of it.
Failure without_keys(Failure failure, const QList<QByteArray> &keys)
{
    // An empty key is skipped: replacing an empty string would put [key] between all characters.
    // Only the description changes, so a KeyRejected kind survives.
    for (const QByteArray &key : keys)
        if (!key.isEmpty())
            failure.description.replace(QString::fromUtf8(key), QStringLiteral("[key]"));
    return failure;
}

// A link's key as it could appear in a text, plain or in an address. A short
// one is left alone: it would blank out ordinary words.
QList<QByteArray> spellings_of(const QByteArray &link_key)
{
    if (link_key.size() < 8)
        return {};
    // The 8-character key ab+cd/12 also appears as ab%2Bcd%2F12, the form download_link_url puts
    // into the address.
    return {link_key, QUrl::toPercentEncoding(QString::fromLatin1(link_key))};
}

} // namespace

QUrl information_url(const QUrl &api_base, const QString &mod_id)
{
    // Cutting off the built-in base leaves the path with its placeholder, so the same path works
    // under a base from the environment. This relies on NEXUS_API_URL starting with
    // NEXUS_API_BASE.
    QString path = NEXUS_API_URL.mid(int(qstrlen(NEXUS_API_BASE)));
    path.replace(QStringLiteral("{mod_id}"), mod_id);
    return api_url(api_base, path);
}

QUrl files_url(const QUrl &api_base, const QString &mod_id)
{
    return api_url(api_base, kGamePath + QStringLiteral("/mods/%1/files.json").arg(mod_id));
}

QUrl download_link_url(const QUrl &api_base, const QString &mod_id, const QString &file_id, const NxmLink *link)
{
    const QString path = kGamePath + QStringLiteral("/mods/%1/files/%2/download_link.json").arg(mod_id, file_id);
    // Without a link the address has no query; only the API key in the headers speaks for the
    // user.
    if (!link)
        return api_url(api_base, path);
    // Encoding keeps a plus or an ampersand in the key from being read as query syntax: a+b with
    // expiry 1000 becomes key=a%2Bb&expires=1000.
    const QByteArray query = "key=" + QUrl::toPercentEncoding(QString::fromLatin1(link->key))
                           + "&expires=" + QByteArray::number(link->expires);
    return api_url(api_base, path, QString::fromLatin1(query));
}

QUrl validate_url(const QUrl &api_base)
{
    return api_url(api_base, QStringLiteral("/v1/users/validate.json"));
}

QUrl file_page_url(const QString &mod_id, const QString &file_id)
{
    QUrl url(QStringLiteral("https://www.nexusmods.com/") + QLatin1String(NEXUS_GAME_DOMAIN)
             + QStringLiteral("/mods/") + mod_id);
    url.setQuery(QStringLiteral("tab=files&file_id=") + file_id);
    return url;
}

bool is_mod_id(const QString &trimmed_source)
{
    return all_ascii_digits(trimmed_source);
}

Result<NexusConfig> nexus_config_from_environment(const KeySource &key_source)
{
    const auto base = api_base_from_environment();
    if (!base)
        return base.failure();
    const auto key = key_source();
    if (!key)
        return key.failure();
    NexusConfig config;
    config.api_base = base.value();
    config.api_key = key.value();
    return config;
}

Result<NexusDownload> download_nexus_mod(const QString &mod_id, const QString &game_folder,
                                         const std::function<void(const QString &)> &status,
                                         const KeySource &key, const ProgressHooks &progress)
{
    const auto config = nexus_config_from_environment(key);
    if (!config)
        return config.failure();
    return download_nexus_mod(config.value(), mod_id, game_folder, status, progress);
}

Result<NexusDownload> download_nexus_mod(const NexusConfig &config, const QString &mod_id,
                                         const QString &game_folder,
                                         const std::function<void(const QString &)> &status,
                                         const ProgressHooks &progress)
{
    auto download = fetch_mod(config, mod_id, game_folder, status, progress);
    if (download)
        return download;
    return without_keys(download.failure(), {config.api_key});
}

// Fetches one named file with the account's key alone. The IDs go into the request paths as given,
// neither trimmed nor put into canonical form as fetch_mod does.
Result<NexusDownload> download_nexus_file(const NexusConfig &config, const QString &mod_id, const QString &file_id,
                                          const QString &game_folder,
                                          const std::function<void(const QString &)> &status,
                                          const ProgressHooks &progress)
{
    if (const auto ready = needs_application(); !ready)
        return ready.failure();
    Session session(config, game_folder, status, progress);
    auto download = with_refused_key(download_file(session, mod_id, file_id, nullptr), session);
    if (download)
        return download;
    return without_keys(download.failure(), {config.api_key});
}

Result<NexusDownload> download_nxm_link(const QString &link, const QString &game_folder,
                                        const std::function<void(const QString &)> &status,
                                        const KeySource &key, const ProgressHooks &progress)
{
    // A link that cannot work is told before the missing key.
    if (const auto usable = usable_link(link); !usable)
        return usable.failure();
    const auto config = nexus_config_from_environment(key);
    if (!config)
        return config.failure();
    // The text is handed on rather than the parsed link, so the next overload parses and checks it
    // again; time may have passed while the key was asked for.
    return download_nxm_link(config.value(), link, game_folder, status, progress);
}

Result<NexusDownload> download_nxm_link(const NexusConfig &config, const QString &link, const QString &game_folder,
                                        const std::function<void(const QString &)> &status,
                                        const ProgressHooks &progress)
{
    const auto usable = usable_link(link);
    if (!usable)
        return usable.failure();
    if (const auto ready = needs_application(); !ready)
        return ready.failure();
    Session session(config, game_folder, status, progress);
    // The pointer refers to the local usable, which lives until the call is over.
    auto download = with_refused_key(download_file(session, usable->mod_id, usable->file_id, &usable.value()), session);
    if (download)
        return download;
    // The link's key travels in the request address, which a network error may quote, so its
    // spellings are removed as well as the API key.
    return without_keys(download.failure(), QList<QByteArray>{config.api_key} + spellings_of(usable->key));
}

} // namespace ozmarel
