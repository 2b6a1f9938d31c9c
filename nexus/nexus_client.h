#pragma once

#include "core/progress.h"
#include "core/result.h"
#include "nexus/nexus_origin.h"
#include "nexus/nxm_link.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>

namespace ozmarel {

// The service's public API base. OZMAREL_NEXUS_API_URL may name another base.
inline constexpr char NEXUS_API_BASE[] = "https://api.nexusmods.com";
inline constexpr char NEXUS_API_BASE_VARIABLE[] = "OZMAREL_NEXUS_API_URL";
// Where a mod's information is asked for; {mod_id} stands for the ID.
inline const QString NEXUS_API_URL = QLatin1String(NEXUS_API_BASE) + QStringLiteral("/v1/games/")
                                     + QLatin1String(NEXUS_GAME_DOMAIN) + QStringLiteral("/mods/{mod_id}.json");

// A source of one or more ASCII digits 0-9 is a Nexus Mods mod ID.
bool is_mod_id(const QString &trimmed_source);

// What the mod-ID route hands back to the installation.
struct NexusDownload {
    QString name;         // the mod's name as the service gave it
    QString archive_path; // the file actually written in the game folder
    NexusOrigin origin;   // the mod and, when the service named it, the file
};

// How to reach the service.
struct NexusConfig {
    QUrl api_base;      // https, host and optional port only
    QByteArray api_key; // sent as "apikey" to the API's own origin only
    int inactivity_limit_ms = 30000; // a request that makes no progress this long fails
};

// Where the API key comes from; asked only when a request is about to be made.
using KeySource = std::function<Result<QByteArray>()>;

// The base address and the key, checked before any request; the key is asked
// for only once the base address is known to be usable. A download that fails
// after the service refused the key fails with FailureKind::KeyRejected.
Result<NexusConfig> nexus_config_from_environment(const KeySource &key);

// Fetches the mod's information and downloads its archive into game_folder:
// from the "download_url" the information names, or else the primary main file
// of the mod's file list (a premium account's privilege). Reports "Status:
// Downloading NAME..." through status, and the bytes received through progress,
// which may also stop the transfer ("Cancelled by user").
Result<NexusDownload> download_nexus_mod(const QString &mod_id, const QString &game_folder,
                                         const std::function<void(const QString &)> &status,
                                         const KeySource &key, const ProgressHooks &progress = {});
Result<NexusDownload> download_nexus_mod(const NexusConfig &config, const QString &mod_id,
                                         const QString &game_folder,
                                         const std::function<void(const QString &)> &status,
                                         const ProgressHooks &progress = {});

// Downloads that file of the mod into game_folder, without an nxm link: a
// premium account's privilege (the service refuses others with 403).
Result<NexusDownload> download_nexus_file(const NexusConfig &config, const QString &mod_id, const QString &file_id,
                                          const QString &game_folder,
                                          const std::function<void(const QString &)> &status,
                                          const ProgressHooks &progress = {});

// The same for the file an nxm link names, with the link's key, which works for
// every account. A malformed or expired link, or one for another game, fails
// before any request.
Result<NexusDownload> download_nxm_link(const QString &link, const QString &game_folder,
                                        const std::function<void(const QString &)> &status,
                                        const KeySource &key, const ProgressHooks &progress = {});
Result<NexusDownload> download_nxm_link(const NexusConfig &config, const QString &link, const QString &game_folder,
                                        const std::function<void(const QString &)> &status,
                                        const ProgressHooks &progress = {});

} // namespace ozmarel
