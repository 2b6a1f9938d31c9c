#pragma once

#include "downloads/download_entry.h"
#include "nexus/nexus_client.h"

#include <QString>
#include <QUrl>

#include <functional>

namespace ozmarel {

// Where an entry's bytes come from, as the service tells it at the moment the
// download starts: a download address lasts only hours, so it is asked anew
// at every start and never kept.
struct ResolvedSource {
    QUrl url;
    QString name; // the archive's file name, checked
    QString mod_id;
    QString file_id;
    QString mod_name;
    qint64 size = -1; // as the service gave it
};

enum class ResolveEnd {
    Ready,
    Failed,
    WaitingForLink, // the link expired and only the website's button gives a new one
    RateLimited,    // the service answered 429; retry_after_s says for how long
};

struct Resolution {
    ResolveEnd end = ResolveEnd::Failed;
    ResolvedSource source;
    QString reason;
    qint64 retry_after_s = 0;
};

// What a source typed or handed over is; refuses what can never be downloaded
// (a link for another game or that expired, an address that is not https)
// before it becomes a line.
enum class SourceKind { NxmLink, ModId, Address };
Result<SourceKind> check_new_source(const QString &source);

// Asks the service (on the calling thread, through libcurl) where entry's bytes
// are. expired_link says the link's download address was refused as expired:
// a new one is asked without the link (a premium account's privilege), else
// the entry waits for a link. Never blocks longer than config's inactivity
// limit per request; cancelled is looked at between requests and during them.
Resolution resolve_source(const DownloadEntry &entry, const NexusConfig &config, bool expired_link,
                          const std::function<bool()> &cancelled);

// The last segment of an address's path, as a file name.
QString name_from_address(const QUrl &url);

} // namespace ozmarel
