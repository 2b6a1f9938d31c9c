/*
 * Turns a mod ID into an archive in the game folder with two requests made in order: the first
 * fetches the mod's information, and the name and download address in it drive the second. The API
 * base and the key come from the environment or the caller and are handed to both requests as one
 * KeyHolder. A Failure at one step, the user's stop included, ends the chain at once. On its way
 * out its text passes through the last function here, which blanks the key.
 */
#include "mods/nexus_client.h"

#include "mods/nexus_http.h"
#include "mods/nexus_info.h"
#include "settings/paths.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QSaveFile>

namespace {

// Unset and blank read the same, as an empty key. Because trimming comes first, a line break at
// the end of the variable does no harm; only one inside the key is refused. The uchar cast matters
// where char is signed: without it a byte such as 0xC3 would be negative and fail the test against
// 0x20.
Result<QByteArray> api_key_from_environment()
{
    const QByteArray key = qgetenv(NEXUS_API_KEY).trimmed();
    if (key.isEmpty())
        return Failure{QStringLiteral("No Nexus Mods API key: set the %1 environment variable to the key "
                                      "from your Nexus Mods account settings")
                           .arg(QLatin1String(NEXUS_API_KEY))};
    // A line break would let the key smuggle in headers of its own.
    for (const char c : key)
        if (uchar(c) < 0x20 || uchar(c) == 0x7f)
            return Failure{QStringLiteral("The %1 environment variable holds a character no API key has "
                                          "(such as a line break)")
                               .arg(QLatin1String(NEXUS_API_KEY))};
    return key;
}

// Beyond scheme, host and port nothing may be given, because information_url sets its own path on
// this base: a path here would be overwritten, and a query would be carried into the request.
Result<QUrl> api_base_from_environment()
{
    const QString text = qEnvironmentVariable(NEXUS_API_BASE_VARIABLE).trimmed();
    if (text.isEmpty())
        return QUrl(QString::fromLatin1(NEXUS_API_BASE));
    // Strict parsing makes a malformed address invalid, where the tolerant mode would try to
    // repair it.
    QUrl base(text, QUrl::StrictMode);
    const bool bare = base.path().isEmpty() || base.path() == QLatin1String("/");
    if (!base.isValid() || base.scheme() != QLatin1String("https") || base.host().isEmpty()
        || !base.userInfo().isEmpty() || !bare || base.hasQuery() || base.hasFragment())
        return Failure{QStringLiteral("%1 must be an https address with a host and an optional port, "
                                      "such as %2; it is \"%3\"")
                           .arg(QLatin1String(NEXUS_API_BASE_VARIABLE), QLatin1String(NEXUS_API_BASE), text)};
    // A lone "/" is dropped, so a base written with or without it gives the same QUrl.
    base.setPath(QString());
    return base;
}

// The path is what is left of NEXUS_API_URL after the length of NEXUS_API_BASE, so the first
// constant must begin with the second. For mod 42 it is "/v1/games/newvegas/mods/42.json", set on
// whichever base is configured.
QUrl information_url(const QUrl &api_base, const QString &mod_id)
{
    QString path = QString::fromLatin1(NEXUS_API_URL).mid(int(qstrlen(NEXUS_API_BASE)));
    path.replace(QStringLiteral("{mod_id}"), mod_id);
    QUrl url = api_base;
    url.setPath(path);
    return url;
}

KeyHolder key_holder(const NexusConfig &config)
{
    return {config.api_base, config.api_key};
}

// 404 with the reason "Not Found" gives "404 Not Found"; without a reason it is just "404", with
// no trailing space.
QString status_line(const HttpAnswer &answer)
{
    const QString reason = QString::fromLatin1(answer.reason).trimmed();
    return reason.isEmpty() ? QString::number(answer.status) : QString::number(answer.status) + QLatin1Char(' ') + reason;
}

// Only the user's stop is watched here: the answer is small.
TransferWatch stop_watch(const ProgressHooks &progress)
{
    return {{}, progress.cancelled};
}

// The callback copies name but holds progress by reference, so the caller's hooks must outlive the
// watch.
TransferWatch download_watch(const ProgressHooks &progress, const QString &name)
{
    return {[&progress, name](qint64 received, qint64 total) {
                progress.tell(ProgressStage::Download, name, received, total);
            },
            progress.cancelled};
}

Result<ModInformation> fetch_information(QNetworkAccessManager &manager, const NexusConfig &config,
                                         const QString &mod_id, const ProgressHooks &progress)
{
    QByteArray body;
    const HttpAnswer answer = http_get(manager, information_url(config.api_base, mod_id), key_holder(config),
                                       config.inactivity_limit_ms, [&](const QByteArray &chunk) {
                                           body += chunk;
                                           return true;
                                       }, stop_watch(progress));
    if (answer.cancelled)
        return Failure{cancelled_by_user()};
    // Tested before the failure text, so an answer such as 404 is reported with its code even if
    // its transfer failed too.
    if (answer.status >= 400 && answer.status < 600)
        return Failure{QStringLiteral("Nexus Mods answered %1 for mod %2").arg(status_line(answer), mod_id)};
    if (!answer.failure.isEmpty())
        return Failure{QStringLiteral("Could not get the information for mod %1 from Nexus Mods: %2")
                           .arg(mod_id, answer.failure)};
    return parse_mod_information(body, declared_charset(answer.content_type));
}

Failure write_failure(const QString &path, const QSaveFile &file)
{
    return Failure{QStringLiteral("Could not write %1: %2").arg(path, file.errorString())};
}

// Streams the archive into a temporary file beside its final name, so a broken
// transfer leaves nothing behind and an older archive of that name untouched.
Result<QString> download_archive(QNetworkAccessManager &manager, const NexusConfig &config,
                                 const ModInformation &information, const QString &mod_id,
                                 const QString &game_folder, const ProgressHooks &progress)
{
    const QUrl url(information.download_url);
    // Checked before the file is opened, so an unusable address creates nothing in the game
    // folder.
    if (!is_http_url(url))
        return Failure{QStringLiteral("The download address Nexus Mods gave for %1 is not an http or https address")
                           .arg(information.name)};
    const QString path = join_path(game_folder, archive_file_name(information.name, mod_id));
    // Unbuffered: a buffered QSaveFile can report success after a short write
    // (a full disk) and rename a truncated archive into place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return write_failure(path, file);
    // A short write makes the sink return false, which asks for the transfer to stop.
    const HttpAnswer answer = http_get(manager, url, key_holder(config), config.inactivity_limit_ms,
                                       [&](const QByteArray &chunk) { return file.write(chunk) == chunk.size(); },
                                       download_watch(progress, information.name));
    if (answer.cancelled)
        return Failure{cancelled_by_user()};
    // Looked at before answer.failure: when a write fails, the file knows the cause, such as a
    // full disk, while the sink could pass on no more than a false.
    if (file.error() != QFileDevice::NoError)
        return write_failure(path, file);
    if (!answer.failure.isEmpty())
        return Failure{QStringLiteral("The download of %1 failed: %2").arg(information.name, answer.failure)};
    // Only commit puts the temporary file under its final name. The returns above leave file to
    // its destructor, which discards the temporary.
    if (!file.commit())
        return write_failure(path, file);
    return path;
}

Result<NexusDownload> fetch_mod(const NexusConfig &config, const QString &source, const QString &game_folder,
                                const std::function<void(const QString &)> &status,
                                const ProgressHooks &progress)
{
    if (!QCoreApplication::instance())
        return Failure{QStringLiteral("Downloading from Nexus Mods needs a running application")};
    const QString trimmed = source.trimmed();
    if (!is_mod_id(trimmed))
        return Failure{QStringLiteral("\"%1\" is not a Nexus Mods mod ID").arg(trimmed)};
    // Needs the digits checked above. "0042" and "42" become the same ID here, so they ask for the
    // same mod and lead to the same archive name.
    const QString mod_id = canonical_mod_id(trimmed);
    QNetworkAccessManager manager;
    const auto information = fetch_information(manager, config, mod_id, progress);
    if (!information)
        return Failure{information.error()};
    // The name is known only from the information answer, so the caller hears this between the two
    // requests. The test is needed because calling an empty std::function throws.
    if (status)
        status(QStringLiteral("Status: Downloading ") + information->name + QStringLiteral("..."));
    const auto archive = download_archive(manager, config, information.value(), mod_id, game_folder, progress);
    if (!archive)
        return Failure{archive.error()};
    return NexusDownload{information->name, archive.value()};
}

} // namespace

// Compares with the ASCII digits because QChar::isDigit would accept those of other scripts too.
// Nothing is trimmed here, so " 42" fails; callers trim first. Empty text needs its own test, as
// the loop would let it pass.
bool is_mod_id(const QString &trimmed_source)
{
    if (trimmed_source.isEmpty())
        return false;
    for (const QChar c : trimmed_source)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// Stops at the first unusable variable, the key before the base. inactivity_limit_ms keeps its
// default of 30000.
Result<NexusConfig> nexus_config_from_environment()
{
    const auto key = api_key_from_environment();
    if (!key)
        return Failure{key.error()};
    const auto base = api_base_from_environment();
    if (!base)
        return Failure{base.error()};
    NexusConfig config;
    config.api_base = base.value();
    config.api_key = key.value();
    return config;
}

Result<NexusDownload> download_nexus_mod(const QString &mod_id, const QString &game_folder,
                                         const std::function<void(const QString &)> &status,
                                         const ProgressHooks &progress)
{
    const auto config = nexus_config_from_environment();
    if (!config)
        return Failure{config.error()};
    return download_nexus_mod(config.value(), mod_id, game_folder, status, progress);
}

Result<NexusDownload> download_nexus_mod(const NexusConfig &config, const QString &mod_id,
                                         const QString &game_folder,
                                         const std::function<void(const QString &)> &status,
                                         const ProgressHooks &progress)
{
    auto download = fetch_mod(config, mod_id, game_folder, status, progress);
    // An empty key must leave here: QString::replace with an empty search text would insert the
    // replacement all through the message.
    if (download || config.api_key.isEmpty())
        return download;
    // Whatever a server or Qt put into the text, the key stays out of it.
    QString description = download.error();
    description.replace(QString::fromUtf8(config.api_key), QStringLiteral("[API key]"));
    return Failure{description};
}
