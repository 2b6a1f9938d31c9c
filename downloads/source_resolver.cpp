#include "downloads/source_resolver.h"

#include "nexus/curl_get.h"
#include "nexus/nexus_files.h"
#include "nexus/nexus_info.h"
#include "nexus/nexus_refusals.h"
#include "nexus/nexus_urls.h"
#include "nexus/nxm_link.h"

#include <QDateTime>

#include <optional>
#include <variant>

namespace ozmarel {

namespace {

// An API answer is small; one that is not is not the API's.
constexpr int kMaxAnswerBytes = 16 * 1024 * 1024;
constexpr qint64 kDefaultWaitS = 3600;

struct ApiGet {
    HttpAnswer http;
    QByteArray body;
    QByteArray charset() const { return declared_charset(http.content_type); }
};

class Asker {
public:
    Asker(const NexusConfig &config, const std::function<bool()> &cancelled) : config_(config), cancelled_(cancelled) {}

    ApiGet get(const QUrl &url) const
    {
        ApiGet answer;
        TransferWatch watch;
        watch.cancelled = cancelled_;
        answer.http = curl_get(url, KeyHolder{config_.api_base, config_.api_key}, config_.inactivity_limit_ms,
                               [&answer](const QByteArray &piece) {
                                   answer.body += piece;
                                   return answer.body.size() <= kMaxAnswerBytes;
                               },
                               watch);
        return answer;
    }

    const NexusConfig &config() const { return config_; }

private:
    const NexusConfig &config_;
    const std::function<bool()> &cancelled_;
};

qint64 seconds_until_reset(const HttpAnswer &answer)
{
    bool number = false;
    const qint64 retry = header_value(answer, "Retry-After").trimmed().toLongLong(&number);
    if (number && retry >= 0)
        return retry;
    for (const char *name : {"X-RL-Hourly-Reset", "X-RL-Daily-Reset"}) {
        const QString text = QString::fromLatin1(header_value(answer, name)).trimmed();
        QDateTime reset = QDateTime::fromString(text, Qt::ISODate);
        if (!reset.isValid())
            reset = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss t"));
        if (reset.isValid())
            return qMax<qint64>(1, QDateTime::currentDateTimeUtc().secsTo(reset));
    }
    return kDefaultWaitS;
}

Resolution failed(const QString &reason)
{
    Resolution resolution;
    resolution.reason = reason;
    return resolution;
}

// Turns an answer that did not come whole, or a refusal, into the resolution
// that ends the entry's start; nothing when the answer can be read.
std::optional<Resolution> refusal_of(const ApiGet &answer, const QString &what)
{
    if (answer.http.cancelled)
        return failed(QStringLiteral("Cancelled by user"));
    if (answer.http.status == 429) {
        Resolution limited = failed(rate_limit_reached(answer.http));
        limited.end = ResolveEnd::RateLimited;
        limited.retry_after_s = seconds_until_reset(answer.http);
        return limited;
    }
    if (!answer.http.failure.isEmpty())
        return failed(QStringLiteral("Could not get %1 from Nexus Mods: %2").arg(what, answer.http.failure));
    if (is_refusal(answer.http.status)) {
        const QString refusal = service_refusal(answer.http);
        return failed(!refusal.isEmpty() ? refusal
                                         : QStringLiteral("Nexus Mods answered %1 for %2").arg(status_line(answer.http), what));
    }
    return std::nullopt;
}

Result<QString> checked_name(const QString &name, const QString &who)
{
    if (!is_acceptable_file_name(name))
        return Failure{QStringLiteral("%1 named the file \"%2\", which holds \"/\" or \"..\" or is empty; it was "
                                      "refused")
                           .arg(who, name.left(200))};
    return name;
}

struct FileFacts {
    QString mod_name;
    std::optional<ModFile> file;
};

// The mod's name and the file's entry in its list.
std::variant<FileFacts, Resolution> file_facts(const Asker &asker, const QString &mod_id, const QString &file_id)
{
    FileFacts facts;
    const ApiGet information = asker.get(information_url(asker.config().api_base, mod_id));
    if (auto refused = refusal_of(information, QStringLiteral("the information of mod %1").arg(mod_id)))
        return *refused;
    const auto name = parse_mod_name(information.body, information.charset());
    if (!name)
        return failed(name.error());
    facts.mod_name = name.value();
    const ApiGet list = asker.get(files_url(asker.config().api_base, mod_id));
    if (auto refused = refusal_of(list, QStringLiteral("the file list of mod %1").arg(mod_id)))
        return *refused;
    const auto files = parse_mod_files(list.body, list.charset());
    if (!files)
        return failed(files.error());
    facts.file = file_id.isEmpty() ? choose_main_file(files.value()) : find_file(files.value(), file_id);
    if (!facts.file)
        return failed(file_id.isEmpty() ? QStringLiteral("Nexus Mods lists no main file for mod %1").arg(mod_id)
                                        : QStringLiteral("Nexus Mods lists no file %1 for mod %2").arg(file_id, mod_id));
    return facts;
}

std::variant<QUrl, Resolution> download_address(const Asker &asker, const QString &mod_id, const QString &file_id,
                                                const NxmLink *link)
{
    const ApiGet answer = asker.get(download_link_url(asker.config().api_base, mod_id, file_id, link));
    const QString what = QStringLiteral("the download link of file %1 of mod %2").arg(file_id, mod_id);
    if (answer.http.status == 403 && answer.http.failure.isEmpty())
        return failed(link ? link_refused(answer.http) : premium_only(answer.http));
    if (answer.http.status == 410 && answer.http.failure.isEmpty() && link) {
        Resolution expired = failed(link_expired(answer.http));
        expired.end = ResolveEnd::WaitingForLink;
        return expired;
    }
    if (auto refused = refusal_of(answer, what))
        return *refused;
    const auto address = parse_download_link(answer.body, answer.charset());
    if (!address)
        return failed(address.error());
    const QUrl url(address.value());
    if (url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return failed(QStringLiteral("The download address Nexus Mods gave for file %1 of mod %2 is not an https "
                                     "address; it was refused")
                          .arg(file_id, mod_id));
    return url;
}

// Whether the key's account may ask for download links without the website.
std::variant<bool, Resolution> is_premium(const Asker &asker)
{
    const ApiGet answer = asker.get(validate_url(asker.config().api_base));
    if (auto refused = refusal_of(answer, QStringLiteral("the validation of the API key")))
        return *refused;
    const auto json = parse_answer(answer.body, answer.charset(), QStringLiteral("The key's validation"));
    if (!json)
        return failed(json.error());
    const auto premium = json->is_object() ? json->find("is_premium") : json->end();
    return premium != json->end() && premium->is_boolean() && premium->get<bool>();
}

Resolution waiting_for_link(const QString &why)
{
    Resolution waiting = failed(why);
    waiting.end = ResolveEnd::WaitingForLink;
    return waiting;
}

Resolution resolve_nexus(const Asker &asker, const DownloadEntry &entry, std::optional<NxmLink> link)
{
    QString mod_id = entry.mod_id;
    QString file_id = entry.file_id;
    if (link) {
        mod_id = link->mod_id;
        file_id = link->file_id;
    }
    Resolution ready;
    if (!link) {
        // Without a usable link only a premium account gets a download address.
        const auto premium = is_premium(asker);
        if (auto *refused = std::get_if<Resolution>(&premium))
            return *refused;
        if (!std::get<bool>(premium))
            return waiting_for_link(
                file_id.isEmpty()
                    ? QStringLiteral("Nexus Mods gives direct downloads by mod ID only to premium accounts: press "
                                     "\"Mod Manager Download\" on the file's page")
                    : QStringLiteral("Waiting for a link: press \"Mod Manager Download\" on the file's page"));
    }
    const auto facts = file_facts(asker, mod_id, file_id);
    if (auto *refused = std::get_if<Resolution>(&facts))
        return *refused;
    const FileFacts &known = std::get<FileFacts>(facts);
    file_id = known.file->file_id;
    const auto address = download_address(asker, mod_id, file_id, link ? &*link : nullptr);
    if (auto *refused = std::get_if<Resolution>(&address))
        return *refused;
    QString name = known.file->file_name.isEmpty() ? archive_file_name(known.mod_name, mod_id) : known.file->file_name;
    const auto checked = checked_name(name, QStringLiteral("Nexus Mods"));
    if (!checked)
        return failed(checked.error());
    ready.end = ResolveEnd::Ready;
    ready.source = {std::get<QUrl>(address), checked.value(), mod_id, file_id, known.mod_name, known.file->size};
    return ready;
}

// A mod ID: the address the information names when it names one (as a mirror
// of the service may), else the mod's main file.
Resolution resolve_mod_id(const Asker &asker, const DownloadEntry &entry)
{
    const QString mod_id = canonical_mod_id(entry.source.trimmed());
    const ApiGet information = asker.get(information_url(asker.config().api_base, mod_id));
    if (auto refused = refusal_of(information, QStringLiteral("the information of mod %1").arg(mod_id)))
        return *refused;
    const auto parsed = parse_mod_information(information.body, information.charset());
    if (!parsed)
        return failed(parsed.error());
    if (parsed->from_service) {
        DownloadEntry named = entry;
        named.mod_id = mod_id;
        return resolve_nexus(asker, named, std::nullopt);
    }
    const QUrl url(parsed->download_url);
    if (url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return failed(QStringLiteral("The download address Nexus Mods gave for mod %1 is not an https address; it "
                                     "was refused")
                          .arg(mod_id));
    Resolution ready;
    ready.end = ResolveEnd::Ready;
    ready.source = {url, archive_file_name(parsed->name, mod_id), mod_id, QString(), parsed->name, -1};
    return ready;
}

} // namespace

QString name_from_address(const QUrl &url)
{
    const QString path = url.path(QUrl::FullyDecoded);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

Result<SourceKind> check_new_source(const QString &source)
{
    const QString trimmed = source.trimmed();
    if (is_nxm_link(trimmed)) {
        const auto link = parse_nxm_link(trimmed);
        if (!link)
            return link.failure();
        if (const Status usable = check_nxm_link(link.value(), QDateTime::currentDateTimeUtc()); !usable)
            return usable.failure();
        return SourceKind::NxmLink;
    }
    if (all_ascii_digits(trimmed))
        return SourceKind::ModId;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return Failure{QStringLiteral("\"%1\" is not an nxm link, a Nexus Mods mod ID or an https address; only "
                                      "https addresses are downloaded")
                           .arg(trimmed.left(200))};
    if (const auto name = checked_name(name_from_address(url), QStringLiteral("The address")); !name)
        return name.failure();
    return SourceKind::Address;
}

Resolution resolve_source(const DownloadEntry &entry, const NexusConfig &config, bool expired_link,
                          const std::function<bool()> &cancelled)
{
    const QString source = entry.source.trimmed();
    const Asker asker(config, cancelled);
    if (is_nxm_link(source)) {
        auto link = parse_nxm_link(source);
        if (!link)
            return failed(link.error());
        if (link->game != QLatin1String(NEXUS_GAME_DOMAIN))
            return failed(check_nxm_link(link.value(), QDateTime::currentDateTimeUtc()).error());
        const bool expired = expired_link || !check_nxm_link(link.value(), QDateTime::currentDateTimeUtc());
        DownloadEntry named = entry;
        named.mod_id = link->mod_id;
        named.file_id = link->file_id;
        if (!expired) {
            Resolution with_link = resolve_nexus(asker, named, link.value());
            if (with_link.end != ResolveEnd::WaitingForLink)
                return with_link;
        }
        // The link ran out: a premium account asks without it, any other waits for a new one.
        return resolve_nexus(asker, named, std::nullopt);
    }
    if (all_ascii_digits(source))
        return resolve_mod_id(asker, entry);
    const QUrl url(source, QUrl::StrictMode);
    if (url.scheme() != QLatin1String("https"))
        return failed(QStringLiteral("Only https addresses are downloaded"));
    const auto name = checked_name(entry.name.isEmpty() ? name_from_address(url) : entry.name,
                                   QStringLiteral("The address"));
    if (!name)
        return failed(name.error());
    Resolution ready;
    ready.end = ResolveEnd::Ready;
    ready.source.url = url;
    ready.source.name = name.value();
    ready.source.mod_id = entry.mod_id;
    ready.source.file_id = entry.file_id;
    ready.source.size = entry.size;
    return ready;
}

} // namespace ozmarel
