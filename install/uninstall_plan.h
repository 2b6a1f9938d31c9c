#pragma once

#include "core/result.h"
#include "install/game_tree.h"
#include "install/manifest.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace ozmarel {

// What an uninstallation does with one of the mod's files. Every step can be
// run again after an interruption and ends the same way.
struct UninstallStep {
    enum Action {
        Remove,   // still the mod's own: deleted
        Restore,  // the file it replaced comes back from the backup (over the mod's own, or into its empty place)
        HandOver, // a later installation overwrote it: the backup passes to that one, the file stays
        Keep,     // changed since, or its backup is missing: stays as it is
        Gone,     // already deleted, and nothing to restore
    };
    enum Reason { Changed, Overwritten, BackupMissing };

    Action action = Remove;
    QString path;
    // Remove and Restore: the mod's file as installed, and as seen when planned.
    qint64 size = 0;
    quint32 crc32 = 0;
    TreeEntry seen;
    // HandOver: the installation that takes the backup, whether there is one to
    // take, and who won the file in the end (for people). Keep: whether the
    // file it replaced stays in the backup.
    QString heir;
    bool with_backup = false;
    QString winner;
    // Keep
    Reason reason = Changed;
};

// A folder passed to a later installation that wrote into it, so that its
// uninstallation removes the folder once it is empty.
struct FolderHandOver {
    QString heir;
    QString folder;
};

// Everything one uninstallation does, written beside the manifest as
// "<id>.uninstall.json" before the first step, so that an interrupted one is
// finished by the next attempt exactly as planned.
struct UninstallPlan {
    QString id;    // the installation's
    RecordKey record;
    int ordinal = 0;       // its position among the equal records of the list
    int equal_records = 0; // how many equal records the list held when planned
    bool finishing = false; // every file is done; only the list and the manifest remain
    bool resumed = false;   // found on disk, not just planned (not stored)
    // The mod keeps its files: performing the plan switches it off and deletes
    // them (not stored; such a plan is never written).
    bool keeps_files = false;
    std::vector<UninstallStep> steps;
    QStringList folders_removed; // once empty, deepest first
    std::vector<FolderHandOver> folders_handed;
    QStringList plugins; // the plugin files among those deleted or gone, by file name

    QString name() const { return QString::fromStdString(record.name); }
};

QString plan_path(const QString &id); // ".ozmarel/installs/<id>.uninstall.json"

QByteArray plan_to_bytes(const UninstallPlan &plan);
Result<UninstallPlan> plan_from_bytes(const QByteArray &bytes, const QString &shown_path);

// The plans of interrupted uninstallations in the game folder.
Result<std::vector<UninstallPlan>> load_plans(GameTree &tree);
Status save_plan(GameTree &tree, const UninstallPlan &plan);

} // namespace ozmarel
