#pragma once

#include "core/result.h"
#include "modlist/download_hashes.h"
#include "modlist/modlist_document.h"

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

namespace ozmarel {

// Where each archive of a list will come from, what the list needs that we
// cannot build, and the room it takes: what the player sees before anything
// is downloaded or changed.
struct PlannedArchive {
    int index = 0;           // in the document's archives
    QString present_path;    // the file in the downloads folder that is this archive, if any
    QString game_path;       // a game file's place in the game folder, when it is the list's
};

struct UnsupportedKind {
    QString kind;
    int files = 0;
    QStringList mods; // the mods of the setup whose files are of that kind
};

struct ModlistPlan {
    QVector<PlannedArchive> archives;
    QVector<UnsupportedKind> unsupported; // in the order the list first names each kind
    qint64 download_bytes = 0;            // the archives still to download
    qint64 installed_bytes = 0;           // the files the setup is made of, BSAs counted by their files
    qint64 disk_bytes() const { return download_bytes + installed_bytes; }
    // Why the list cannot be installed as planned, when it cannot.
    std::optional<Failure> refusal;
};

struct PlanPlaces {
    QString downloads_folder;
    QString install_folder; // where the setup's files will be kept
    QString game_folder;    // where the game's own files the list takes are checked; empty: not checked
};

// Plans the list: each archive looked for in the downloads folder by size and
// hash, and each of the game's own files it takes in the game folder, when
// one is set. The plan is refused (refusal set, the lines still made) for a
// kind it cannot build, a BSA of a version New Vegas does not read, a game
// file the game folder lacks or holds in another version, or too little room
// on the disks; a directive naming an archive the list lacks is a failure.
Result<ModlistPlan> plan_modlist(const ModlistDocument &document, DownloadHashes &downloads,
                                 const PlanPlaces &places);

// The plan's lines: "archive NAME: SOURCE" each, "unsupported KIND: N files",
// then "needs: N archives, BYTES bytes to download, BYTES bytes on disk".
QStringList plan_lines(const ModlistDocument &document, const ModlistPlan &plan);

// The BSA version the builder writes, the only one a list may ask for.
constexpr quint32 kBuiltBsaVersion = 104;

// The mod a setup path belongs to ("A" of "mods/A/x.esp"), or an empty string.
QString mod_of_path(const QString &path);

} // namespace ozmarel
