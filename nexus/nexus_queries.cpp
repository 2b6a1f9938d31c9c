/*
 * Asks the Nexus Mods API for updated mods, MD5 matches, file lists, the account's status and
 * download links. Each query goes through get(), which checks the remaining allowance, sends the
 * request, stores the limits the answer declares and turns transport errors, 401 and 429 into
 * failures. Other statuses return to the query, which gives 404 or 403 its own meaning where that
 * applies, before the general refusal check and the parsing. The counters and the stop text are
 * shared by all queries of one object, so one query's answer can block the next.
 */
#include "nexus/nexus_queries.h"

#include "nexus/nexus_http.h"
#include "nexus/nexus_info.h"
#include "nexus/nexus_refusals.h"
#include "nexus/nxm_link.h"

namespace ozmarel {

namespace {

using Json = nlohmann::ordered_json;

const QString kGamePath = QStringLiteral("/v1/games/") + QLatin1String(NEXUS_GAME_DOMAIN);

// Returns the ID as decimal text, the form used in request paths and in NexusOrigin; negative and
// non-integer values give nothing.
std::optional<QString> id_member(const Json &object, const char *member)
{
    const auto id = object.find(member);
    if (id == object.end() || !id->is_number_integer() || id->get<qint64>() < 0)
        return std::nullopt;
    return QString::number(id->get<qint64>());
}

// An answer's header as a count; -1 when it is missing or no number.
qint64 count_header(const HttpAnswer &answer, const QByteArray &name)
{
    // A missing header arrives as empty text, which toLongLong() refuses, so it ends as -1 just
    // like "abc" or "-5". A real "0" stays 0 and isn't mistaken for missing.
    bool number = false;
    const qint64 value = header_value(answer, name).trimmed().toLongLong(&number);
    return number && value >= 0 ? value : -1;
}

// One entry of an MD5 search: the file and its mod, when they are this game's.
std::optional<NexusOrigin> match_of(const Json &entry)
{
    if (!entry.is_object())
        return std::nullopt;
    const auto mod = entry.find("mod");
    const auto details = entry.find("file_details");
    if (mod == entry.end() || !mod->is_object() || details == entry.end() || !details->is_object())
        return std::nullopt;
    QString domain;
    // Only a domain that is present and different excludes the entry; one without a domain name is
    // kept.
    if (read_string(*mod, "domain_name", domain) && domain != QLatin1String(NEXUS_GAME_DOMAIN))
        return std::nullopt;
    const auto mod_id = id_member(*mod, "mod_id");
    if (!mod_id)
        return std::nullopt;
    // The details are wrapped as a list with one file, {"files": [details]}, and sent through the
    // ordinary parser. That way a match obeys the same rules as a file list, including the need
    // for a usable file ID.
    const QByteArray one_file = QByteArray::fromStdString(Json{{"files", Json::array({*details})}}.dump());
    const auto files = parse_mod_files(one_file, "utf-8");
    if (!files || files->empty())
        return std::nullopt;
    return origin_of(*mod_id, files->front());
}

Failure refused(const HttpAnswer &answer, const QString &what)
{
    return Failure{QStringLiteral("Nexus Mods answered %1 for %2").arg(status_line(answer), what)};
}

// The body as a JSON list; a refusal or any other body fails.
Result<Json> list_in(const HttpAnswer &answer, const QByteArray &body, const QString &what, const QString &shown)
{
    // The status is judged before the body, so a refusal is reported as such and not as bad JSON.
    if (is_refusal(answer.status))
        return refused(answer, what);
    auto json = parse_answer(body, declared_charset(answer.content_type), shown);
    if (json && !json->is_array())
        return Failure{shown + QStringLiteral(" from Nexus Mods is not a JSON list")};
    return json;
}

} // namespace

// A finished request with its body. HttpAnswer itself has no body, as http_get() hands it to a
// sink.
struct NexusQueries::Answer {
    HttpAnswer http;
    QByteArray body;
    QByteArray charset() const { return declared_charset(http.content_type); }
};

NexusQueries::NexusQueries(NexusConfig config, ProgressHooks progress)
    : config_(std::move(config)), progress_(std::move(progress))
{
}

Status NexusQueries::limits_allow() const
{
    // An earlier 429 takes precedence over the counters, and its text is returned again for each
    // later query.
    if (!stopped_.isEmpty())
        return Failure{stopped_};
    const auto nearly_used = [this](qint64 left, const char *period, const char *header) {
        return Failure{QStringLiteral("Stopped after %1 requests: Nexus Mods allows this account only %2 more "
                                      "requests %3 (%4), and the last %5 are kept for installing")
                           .arg(requests_)
                           .arg(left)
                           .arg(QLatin1String(period), QLatin1String(header))
                           .arg(kRequestsToSpare)};
    };
    // A negative count means unknown and doesn't block, so a query can run before any limits were
    // heard. The comparison includes equality: with exactly kRequestsToSpare left, no further
    // request is sent.
    if (hourly_left_ >= 0 && hourly_left_ <= kRequestsToSpare)
        return nearly_used(hourly_left_, "this hour", "X-RL-Hourly-Remaining");
    if (daily_left_ >= 0 && daily_left_ <= kRequestsToSpare)
        return nearly_used(daily_left_, "today", "X-RL-Daily-Remaining");
    return success();
}

void NexusQueries::read_limits(const Answer &answer)
{
    // An answer without a valid header leaves the earlier count in place and doesn't reset it to
    // unknown.
    if (const qint64 hourly = count_header(answer.http, "X-RL-Hourly-Remaining"); hourly >= 0)
        hourly_left_ = hourly;
    if (const qint64 daily = count_header(answer.http, "X-RL-Daily-Remaining"); daily >= 0)
        daily_left_ = daily;
    // Besides failing this query, the stored text makes limits_allow() turn later ones away before
    // anything is sent.
    if (answer.http.status == 429)
        stopped_ = rate_limit_reached(answer.http);
}

// A refusal other than 401 and 429 comes back as the answer, for the caller to explain.
Result<NexusQueries::Answer> NexusQueries::get(const QString &path, const QString &query, const QString &what)
{
    // Checked before the request is built, so a refused query costs nothing from the allowance and
    // doesn't raise requests_.
    if (const Status allowed = limits_allow(); !allowed)
        return allowed.failure();
    QUrl url = config_.api_base;
    // Replaces the path of api_base and keeps its scheme, host and port, so a path within api_base
    // has no effect.
    url.setPath(path);
    if (!query.isEmpty())
        url.setQuery(query);
    Answer answer;
    // The API's own origin goes along with the key, for http_get() to decide at each hop. The sink
    // collects the body in memory and always accepts, so only the cancel function can stop the
    // transfer from this side; progress is left unset.
    answer.http = http_get(manager_, url, {config_.api_base, config_.api_key}, config_.inactivity_limit_ms,
                           [&answer](const QByteArray &chunk) {
                               answer.body += chunk;
                               return true;
                           },
                           {{}, progress_.cancelled});
    // Counts failed and cancelled attempts too, since the service may have seen them.
    ++requests_;
    // Must precede the failure check, because a cancelled answer also carries a failure text and
    // would be reported as a network error.
    if (answer.http.cancelled)
        return cancelled_by_user();
    if (!answer.http.failure.isEmpty())
        return Failure{QStringLiteral("Could not get %1 from Nexus Mods: %2").arg(what, answer.http.failure)};
    // Read before the status checks, as the 429 branch below returns the text stored here.
    read_limits(answer);
    // The failure kind lets callers tell a rejected key from other errors without reading the
    // text.
    if (answer.http.status == 401)
        return Failure{api_key_rejected(answer.http), FailureKind::KeyRejected};
    if (answer.http.status == 429)
        return Failure{stopped_};
    return answer;
}

Result<QSet<QString>> NexusQueries::updated_mods(const QString &period)
{
    const QString what = QStringLiteral("the list of recently updated mods");
    const auto answer = get(kGamePath + QStringLiteral("/mods/updated.json"), QStringLiteral("period=") + period, what);
    if (!answer)
        return answer.failure();
    const auto json = list_in(answer->http, answer->body, what, QStringLiteral("The list of updated mods"));
    if (!json)
        return json.failure();
    QSet<QString> mods;
    // Entries that aren't objects or lack a usable "mod_id" are skipped, and a mod listed twice
    // appears once in the set.
    for (const Json &entry : json.value())
        if (const auto id = entry.is_object() ? id_member(entry, "mod_id") : std::nullopt)
            mods.insert(*id);
    return mods;
}

Result<std::vector<NexusOrigin>> NexusQueries::files_with_md5(const QByteArray &md5)
{
    const QString what = QStringLiteral("the files with the MD5 %1").arg(QString::fromLatin1(md5));
    const auto answer =
        get(kGamePath + QStringLiteral("/mods/md5_search/%1.json").arg(QString::fromLatin1(md5)), {}, what);
    if (!answer)
        return answer.failure();
    // Here 404 means that no file has this checksum, which is a result and not an error. It has to
    // be handled before list_in(), which judges refusals.
    if (answer->http.status == 404)
        return std::vector<NexusOrigin>();
    const auto json = list_in(answer->http, answer->body, what, QStringLiteral("The MD5 search's answer"));
    if (!json)
        return json.failure();
    std::vector<NexusOrigin> found;
    // A match that match_of() can't use is dropped, so the result may be empty although the
    // service listed entries.
    for (const Json &entry : json.value())
        if (auto origin = match_of(entry))
            found.push_back(std::move(*origin));
    return found;
}

// Has three outcomes to keep apart: a Failure when the question went unanswered, an empty optional
// when the service answers 404 for the mod, and a list, possibly without files, otherwise.
Result<std::optional<ModFileList>> NexusQueries::mod_files(const QString &mod_id)
{
    const QString what = QStringLiteral("the file list of mod %1").arg(mod_id);
    const auto answer = get(kGamePath + QStringLiteral("/mods/%1/files.json").arg(mod_id), {}, what);
    if (!answer)
        return answer.failure();
    if (answer->http.status == 404)
        return std::optional<ModFileList>();
    // Comes after the 404 check, which would otherwise never get its own meaning if 404 counts as
    // a refusal.
    if (is_refusal(answer->http.status))
        return refused(answer->http, what);
    auto list = parse_mod_file_list(answer->body, answer->charset());
    if (!list)
        return list.failure();
    return std::optional<ModFileList>(std::move(list.value()));
}

Result<bool> NexusQueries::account_is_premium()
{
    const QString what = QStringLiteral("the validation of the API key");
    const auto answer = get(QStringLiteral("/v1/users/validate.json"), {}, what);
    if (!answer)
        return answer.failure();
    if (is_refusal(answer->http.status))
        return refused(answer->http, what);
    const auto json = parse_answer(answer->body, answer->charset(), QStringLiteral("The key's validation"));
    if (!json)
        return json.failure();
    // A body that isn't an object takes the same way as a missing member. Both give false, as does
    // a value that isn't a boolean, so a doubtful answer counts as not premium.
    const auto premium = json->is_object() ? json->find("is_premium") : json->end();
    return premium != json->end() && premium->is_boolean() && premium->get<bool>();
}

Result<QString> NexusQueries::download_link(const QString &mod_id, const QString &file_id)
{
    const QString what = QStringLiteral("the download link of file %1 of mod %2").arg(file_id, mod_id);
    const auto answer =
        get(kGamePath + QStringLiteral("/mods/%1/files/%2/download_link.json").arg(mod_id, file_id), {}, what);
    if (!answer)
        return answer.failure();
    // For this request a 403 is explained by premium_only(), so it is picked out before the
    // general refusal text.
    if (answer->http.status == 403)
        return Failure{premium_only(answer->http)};
    if (is_refusal(answer->http.status))
        return refused(answer->http, what);
    // Only the first address in the answer is used; an empty list is a failure and not an empty
    // link.
    return parse_download_link(answer->body, answer->charset());
}

} // namespace ozmarel
