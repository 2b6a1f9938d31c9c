#pragma once

#include "core/result.h"
#include "settings/mod_record.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace ozmarel {

// An installation under way, from just before its first file lands in the game
// folder until its record is saved: ".ozmarel/installing/<id>/journal.json",
// written whole and flushed to the disk before anything else changes. It names
// the mod, every file the installation will write (and whether something stood
// there, which then waits in the installation's backup once replaced), the
// folders it will make, and what the rest of the installation changes besides:
// beside it, second names of ".ozmarel/placed.json" and
// ".ozmarel/profiles.json" as they stood (those files are only ever replaced by
// a rename, so a second name keeps the old bytes), and in it the prefix's
// plugins.txt and loadorder.txt and the plugins' times. So an installation
// that fails, is cancelled or is killed can be taken back whole, by itself or
// by the next start.
class InstallJournal {
public:
    InstallJournal(QString game_folder, QString id, QString mod_name);
    ~InstallJournal();
    InstallJournal(const InstallJournal &) = delete;
    InstallJournal &operator=(const InstallJournal &) = delete;

    // The installation takes the place of the installation old_id (a
    // replacement or an update): once its record is saved, finishing it
    // includes taking the old one out. Before begin().
    void replaces(const QString &old_id) { replaces_ = old_id; }

    // Writes the journal: files are the paths (relative to the game folder)
    // the installation will write; order_before is the load order before it.
    Status begin(const QStringList &files, const QStringList &order_before);
    bool begun() const { return begun_; }

    // Takes the installation back: the files it wrote go, the files it
    // replaced come back, its folders, manifest, kept files and backup go, and
    // the program's files and the plugins files are as they were. Nothing to
    // do when it never began. The journal stays when something could not be
    // taken back, for the next start to try again.
    Status roll_back();

    // The installation is recorded: the journal goes.
    Status end();

private:
    QString game_;
    QString id_;
    QString name_;
    QString replaces_;
    bool begun_ = false;
};

// What an installation that was cut short became.
struct SettledInstallation {
    QString name;
    bool finished = false; // its record was saved: it is finished; otherwise it was rolled back
    QString note;          // what could not be finished, such as taking out the version it replaces
};

// Settles every installation a kill, a crash or a power cut left under way in
// the game folder: one whose record is among records (linked to its manifest)
// is finished (the version it replaces is uninstalled, saving records through
// save, and its new plugins are activated), any other is rolled back. The
// status texts say what was done, "Rolled back an interrupted installation of
// NAME" or "Finished an interrupted installation of NAME".
Result<std::vector<SettledInstallation>> settle_interrupted_installations(const QString &game_folder,
                                                                        std::vector<ModRecord> &records,
                                                                        const std::function<Status()> &save);
QString settled_text(const SettledInstallation &settled);

} // namespace ozmarel
