#pragma once

#include "core/result.h"
#include "nexus/nexus_origin.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace ozmarel {

class GameTree;

// A Mod Organizer 2 setup (the folder that holds ModOrganizer.ini), read
// without changing anything. Everything is read through a GameTree rooted at
// the setup, so no link inside it is followed out of it, and only the names
// found there are ever looked up: a name in a profile's files never reaches
// a path of its own.

// The INI dialect Mod Organizer writes (Qt's): sections and keys, values
// unquoted and unescaped, "@ByteArray(...)" unwrapped. Sections and keys are
// looked up without regard to case, as on Windows.
class Mo2Ini {
public:
    static Mo2Ini parse(const QByteArray &bytes);
    QString value(const QString &section, const QString &key) const;

private:
    QHash<QString, QHash<QString, QString>> sections_; // by lower-case section, then lower-case key
};

// One file of a mod: where it stands in the setup and where it goes,
// relative to the game folder ("Data/x.esp"; a mod's Root/ files go to the top).
struct Mo2File {
    QString from;
    QString to;
};

struct Mo2Mod {
    QString name;   // the folder's name
    QString folder; // relative to the setup
    std::vector<Mo2File> files;
    std::optional<NexusOrigin> origin; // from its meta.ini
    QStringList skipped; // links and other entries that are no plain file, left out
};

// One line of a profile's order.
struct Mo2Entry {
    QString name; // the mod folder's name; a separator's without "_separator"
    bool enabled = false;
    bool separator = false;
};

struct Mo2Profile {
    QString name;
    std::vector<Mo2Entry> order; // lowest priority first: the mod that wins a file comes last
    QStringList active;          // plugins.txt: the active plugins, in order
    QStringList load_order;      // loadorder.txt: every plugin, in order
    bool local_ini = false;      // settings.ini [General] LocalSettings
    QMap<QString, QByteArray> ini_files; // "Fallout.ini", "FalloutPrefs.ini": the profile's own
};

struct Mo2Setup {
    QString folder;
    QString selected; // the profile ModOrganizer.ini selects
    std::vector<Mo2Mod> mods; // by name; separators are not among them
    std::vector<Mo2Profile> profiles; // by name
    std::optional<Mo2Mod> overwrite; // when overwrite/ holds files
};

// Reads the whole setup, every mod's file list included. Fails, naming what
// is wrong, on a folder without ModOrganizer.ini, a setup whose folders lie
// outside it, a profile's modlist.txt naming a mod that has no folder, and a
// file too large to be one of these.
Result<Mo2Setup> read_mo2_setup(const QString &folder);

// "Separator_separator" -> "Separator"; "" for a name that is no separator.
QString mo2_separator_name(const QString &folder_name);

} // namespace ozmarel
