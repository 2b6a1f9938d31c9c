#pragma once

#include "core/progress.h"
#include "core/result.h"
#include "nexus/nexus_client.h"
#include "nexus/nexus_files.h"
#include "nexus/nexus_origin.h"

#include <QNetworkAccessManager>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace ozmarel {

// Below this many requests left in the hour or the day, a run of requests stops,
// so the account keeps a few for installing.
inline constexpr qint64 kRequestsToSpare = 5;

// One run of small requests to the service, as a check for updates makes them:
// it counts them, reads the rate-limit headers of every answer, and refuses to
// go on once either limit is nearly used up or the service answered 429.
class NexusQueries {
public:
    NexusQueries(NexusConfig config, ProgressHooks progress = {});

    int requests() const { return requests_; }

    // The IDs of this game's mods whose files changed within period ("1d", "1w" or "1m").
    Result<QSet<QString>> updated_mods(const QString &period);
    // The files of this game that have the MD5, each with its mod; empty when
    // the service knows none (it answers 404).
    Result<std::vector<NexusOrigin>> files_with_md5(const QByteArray &md5);
    // The mod's file list; nothing when the mod is gone (404).
    Result<std::optional<ModFileList>> mod_files(const QString &mod_id);
    // Whether the key's account is premium, as the service's validation of the
    // key tells; an answer without "is_premium" counts as not.
    Result<bool> account_is_premium();
    // Where to download the file from: a premium account's privilege.
    Result<QString> download_link(const QString &mod_id, const QString &file_id);

private:
    struct Answer;
    Result<Answer> get(const QString &path, const QString &query, const QString &what);
    Status limits_allow() const;
    void read_limits(const Answer &answer);

    NexusConfig config_;
    ProgressHooks progress_;
    QNetworkAccessManager manager_;
    int requests_ = 0;
    qint64 hourly_left_ = -1; // -1 until an answer tells
    qint64 daily_left_ = -1;
    QString stopped_; // why no more requests may be made; empty while they may
};

} // namespace ozmarel
