#pragma once

#include "mods/progress.h"
#include "settings/result.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>

// Where a mod's information is asked for, with the service's public API base;
// {mod_id} stands for the ID. OZMAREL_NEXUS_API_URL may name another base.
inline constexpr char NEXUS_API_URL[] =
    "https://api.nexusmods.com/v1/games/newvegas/mods/{mod_id}.json";
inline constexpr char NEXUS_API_BASE[] = "https://api.nexusmods.com";
inline constexpr char NEXUS_API_BASE_VARIABLE[] = "OZMAREL_NEXUS_API_URL";
// The environment variable that may hold the user's personal API key; it wins
// over the key the program keeps (mods/api_key.h).
inline constexpr char NEXUS_API_KEY[] = "NEXUS_API_KEY";

// A source of one or more ASCII digits 0-9 is a Nexus Mods mod ID.
bool is_mod_id(const QString &trimmed_source);

// What the mod-ID route hands back to the installation.
struct NexusDownload {
    QString name;         // the mod's name as the service gave it
    QString archive_path; // the file actually written in the game folder
};

// How to reach the service.
struct NexusConfig {
    QUrl api_base;      // https, host and optional port only
    QByteArray api_key; // sent as "apikey" to the API's own origin only
    int inactivity_limit_ms = 30000; // a request that makes no progress this long fails
    std::function<void()> key_rejected; // hears the service answer 401
};

// Where the API key comes from, when not from NEXUS_API_KEY alone, and who
// hears the service refuse it.
struct ApiKeyHooks {
    std::function<Result<QByteArray>()> key;
    std::function<void()> rejected;
};

// The base address and the key, checked before any request; the key is asked
// for only once the base address is known to be usable.
Result<NexusConfig> nexus_config_from_environment(const ApiKeyHooks &key = {});

// Fetches the mod's information and downloads its archive into game_folder:
// from the "download_url" the information names, or else the primary main file
// of the mod's file list (a premium account's privilege). Reports "Status:
// Downloading NAME..." through status, and the bytes received through progress,
// which may also stop the transfer ("Cancelled by user").
Result<NexusDownload> download_nexus_mod(const QString &mod_id, const QString &game_folder,
                                         const std::function<void(const QString &)> &status,
                                         const ProgressHooks &progress = {}, const ApiKeyHooks &key = {});
Result<NexusDownload> download_nexus_mod(const NexusConfig &config, const QString &mod_id,
                                         const QString &game_folder,
                                         const std::function<void(const QString &)> &status,
                                         const ProgressHooks &progress = {});

// The same for the file an nxm link names, with the link's key, which works for
// every account. A malformed or expired link, or one for another game, fails
// before any request.
Result<NexusDownload> download_nxm_link(const QString &link, const QString &game_folder,
                                        const std::function<void(const QString &)> &status,
                                        const ProgressHooks &progress = {}, const ApiKeyHooks &key = {});
Result<NexusDownload> download_nxm_link(const NexusConfig &config, const QString &link, const QString &game_folder,
                                        const std::function<void(const QString &)> &status,
                                        const ProgressHooks &progress = {});
