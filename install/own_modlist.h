#pragma once

#include "core/result.h"
#include "install/fomod/fomod_choices.h"
#include "settings/mod_record.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

// A setup written as a list of our own, to move it to another machine or share
// it: a JSON file in UTF-8 whose "format" member is kOwnModlistFormat. The
// README describes it member by member.
namespace ozmarel {

extern const char *const kOwnModlistFormat;   // "ozmarel-modlist"
constexpr int kOwnModlistVersion = 1;          // the newest "format_version" read
constexpr qint64 kOwnModlistMaxBytes = 64LL * 1024 * 1024;

// Where one mod's archive comes from; every member may be unknown.
struct ModlistSource {
    QString nexus_game;   // "newvegas"
    QString nexus_mod_id; // digits
    QString nexus_file_id;
    QByteArray md5;       // lower-case hex
    qint64 size = -1;     // bytes, -1 when unknown
    QString url;          // http or https
    QString file_name;    // the archive's name, to find or save it by

    bool known() const { return !nexus_mod_id.isEmpty() || !md5.isEmpty() || !url.isEmpty(); }
};

struct ModlistMod {
    QString name;
    bool enabled = true;
    ModlistSource source;
    std::optional<fomod::Choices> fomod_choices;
};

// One INI key the profile sets, as its file holds it.
struct ModlistIniKey {
    QString section;
    QString key;
    QString value;
};

struct OwnModlist {
    QString name; // the profile's
    std::vector<ModlistMod> mods; // in the profile's order, first loses
    QStringList load_order;       // every plugin, in order
    QStringList active;           // the active ones, in load order
    // The profile's own INI files' keys, by file name ("Fallout.ini"); empty
    // when the profile shares the INI files of the others.
    QMap<QString, std::vector<ModlistIniKey>> ini;

    QStringList mods_without_source() const;
};

QByteArray own_modlist_bytes(const OwnModlist &list);
// Refuses what is not one of our lists, a newer format than this program
// reads, and any member of the wrong kind or out of bounds.
Result<OwnModlist> read_own_modlist(const QByteArray &bytes);
// Whether bytes carry our format marker (a look at the start, not a check).
bool looks_like_own_modlist(const QByteArray &bytes);

// An archive the download queue fetched, as it knows it: a mod installed from
// it is matched by its MD5 (when both are known) or by the archive's path.
struct KnownArchive {
    QByteArray md5; // hex, or empty
    QString path;
    qint64 size = -1;
    QString url; // where it came from: an address, or an nxm link (not kept)
    QString file_name;
};

// The current profile of the game folder, from the mod list and what the game
// folder keeps of each installation.
Result<OwnModlist> current_setup_modlist(const QString &game_folder, const std::vector<ModRecord> &records,
                                         const std::vector<KnownArchive> &downloads = {});

// Every key of an INI file, section by section, as the game reads them: the
// first of a key that stands twice counts.
std::vector<ModlistIniKey> ini_keys(const QByteArray &text);

// After a list's mods are installed into its profile (the current one): its
// plugin order and active set, as far as Data holds its plugins, and its INI
// keys, written into the profile's own INI files with the byte-exact editing.
Status apply_modlist_plugins_and_ini(const QString &game_folder, const OwnModlist &list);

// Writes the list beside path and renames it into place.
Status save_own_modlist(const OwnModlist &list, const QString &path);

// The status line's text after an export.
QString exported_text(const OwnModlist &list, const QString &path);

} // namespace ozmarel
