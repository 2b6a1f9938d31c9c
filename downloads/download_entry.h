#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace ozmarel {

enum class DownloadState { Queued, Downloading, Paused, Failed, Downloaded, Installed };

// "queued", "downloading", "paused", "failed", "downloaded", "installed".
QString state_name(DownloadState state);
std::optional<DownloadState> state_from_name(const QString &name);

// One archive on the downloads list.
struct DownloadEntry {
    quint64 id = 0;         // unique within the list, never reused
    QString source;         // as given: an nxm link, a mod ID or an https address
    QString name;           // the archive's file name; empty until the service named it
    QString path;           // where the archive stands once downloaded (or will stand)
    QString mod_id;         // digits, when known
    QString file_id;        // digits, when known
    QString mod_name;       // the mod's name on Nexus Mods, when known
    qint64 size = -1;       // the size the service gave, -1 until known
    qint64 done = 0;        // bytes on disk: of the .part file, or of the archive
    QByteArray md5;         // hex; when given, the archive must have it
    DownloadState state = DownloadState::Queued;
    QString reason;         // why it failed, or a note on how it went
    bool waiting_for_link = false; // its link expired and the account needs a new one from the website
    bool install_when_downloaded = true;

    // The partial data beside the archive's path.
    QString part_path() const { return path + QStringLiteral(".part"); }
    // Where an archive that failed its check is kept aside, never to be installed.
    QString rejected_path() const { return path + QStringLiteral(".rejected"); }
    bool finished() const { return state == DownloadState::Downloaded || state == DownloadState::Installed; }
    // The name shown while the service has not named the file yet.
    QString shown_name() const;
};

QJsonObject entry_json(const DownloadEntry &entry);
std::optional<DownloadEntry> entry_from_json(const QJsonObject &json);

// Whether a file name from a server may be used as one: no "/", no "..", not
// empty, not hidden.
bool is_acceptable_file_name(const QString &name);

} // namespace ozmarel
