#pragma once

#include "core/result.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace ozmarel {

class GameTree;

// One installation in a profile's mod order.
struct ProfileMod {
    QString id; // the installation's (its manifest's) id
    bool enabled = true;
};

// A header between the lines of a profile's mod list, as Mod Organizer 2's
// separators are: it stands right before the mod before (an installation's
// id), or after the last line when before is empty or names no mod.
struct ProfileSeparator {
    QString name;
    QString before;
};

// A named setup: which mods are on and their order, and the plugins' load
// order and active set. The current profile's mod order is the settings file's
// list order; the others keep theirs here.
struct ModProfile {
    QString name;
    std::vector<ProfileMod> mods;
    bool has_plugins = false; // load_order and active were taken from the game
    QStringList load_order;
    QStringList active;
    // Whether each plugin was active when a switch took its file out of Data,
    // by case-folded name: it comes back so when its file comes back.
    QMap<QString, bool> plugin_states;
    bool keeps_ini = false; // copies of the prefix's INI files are kept with it
    QMap<QString, QByteArray> ini_copies; // by file name ("Fallout.ini"): the bytes, as they stood
    bool own_saves = false; // the game keeps its saves in a folder of the profile's own
    QString saves_path;     // that folder, as SLocalSavePath names it: "Saves\Ozmarel\NAME\"
    std::vector<ProfileSeparator> separators; // in the order they stand

    const ProfileMod *find(const QString &id) const;
};

// ".ozmarel/profiles.json": every profile of a game folder and which is current.
struct ProfileSet {
    QString current;
    std::vector<ModProfile> profiles;
    // The INI files the profiles without their own share, kept while a profile
    // with its own is current; by file name, as for ModProfile::ini_copies.
    QMap<QString, QByteArray> shared_ini;
    // What Fallout.ini's SLocalSavePath held before a profile's own saves
    // folder was written there (nothing: the key was absent), once recorded.
    bool shared_saves_recorded = false;
    std::optional<QByteArray> shared_saves_path;

    ModProfile *find(const QString &name);
    const ModProfile *find(const QString &name) const;
    ModProfile &current_profile();
};

extern const QString kDefaultProfile; // "Default"

// A missing file is one profile, "Default", holding nothing yet.
Result<ProfileSet> load_profiles(GameTree &tree);
Status save_profiles(GameTree &tree, const ProfileSet &profiles);

// What a switch put at a path of the game folder, to tell it later from a file
// someone changed or put there since.
struct PlacedFile {
    QString id; // the installation whose kept file it is; empty for the file that stood there before any mod
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modified_ns = 0;
    bool changed = false; // found changed by a switch: every later switch looks at it again
    // A plugin's CRC-32 as it was put there: the load order sets the plugins'
    // times, so an edit in place that keeps the size is told by its content.
    std::optional<quint32> crc32;
};
using PlacedFiles = QHash<QString, PlacedFile>;

// ".ozmarel/placed.json"
Result<PlacedFiles> load_placed(GameTree &tree);
Status save_placed(GameTree &tree, const PlacedFiles &placed);

// ".ozmarel/switch.json": a profile switch under way, until it ends.
struct SwitchJournal {
    QString from;
    QString to;
};
Result<std::optional<SwitchJournal>> load_journal(GameTree &tree);
Status save_journal(GameTree &tree, const SwitchJournal &journal);
Status remove_journal(GameTree &tree);

// An uninstallation of a mod that keeps its files, under way until its marker
// ".ozmarel/mods/<id>.uninstalling" goes.
QString uninstall_marker(const QString &id);
Result<QStringList> marked_uninstalls(GameTree &tree); // their ids

} // namespace ozmarel
