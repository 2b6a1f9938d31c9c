#pragma once

#include "install/deploy.h"
#include "core/result.h"
#include "install/uninstall.h"
#include "settings/mod_record.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace ozmarel {

// Switching mods off and on, their order, and named profiles. Each mod
// installed by this version keeps its files under "<game>/.ozmarel/mods/<id>/"
// as hard links; the game folder holds, for every path, the file of the last
// enabled mod in the list that has it, else the file that stood there before.
// Every operation below works on the list of the settings file (records) and
// the files of ours in the game folder.

// How one line of the list stands.
struct ModSwitchState {
    bool switchable = false; // its files are kept, so it can be switched off
    bool enabled = true;
    QString reason; // why it cannot be switched off, when it cannot
};
std::vector<ModSwitchState> mod_switch_states(const std::optional<QString> &game_folder,
                                              const std::vector<ModRecord> &records);

// What a switch did.
struct SwitchOutcome {
    QString name;     // the mod's or the profile's
    QStringList kept; // "path (why)" of each changed file it left alone
    bool copied = false; // some file was copied where it could not be linked
    QString finished;    // what the start of the switch finished first, when it did
    QStringList plugins_removed; // plugin files that left Data, by file name
};

// The sentence a switch's outcome adds to its status text, or "".
QString kept_files_note(const SwitchOutcome &outcome);

// Keeps the files the installation id just wrote under its kept folder, and
// adds it to every profile: enabled in the current one, disabled in the others.
// True when some file had to be copied rather than linked. Call it once the
// installation's manifest is saved and before its record joins the list.
Result<bool> keep_installed_files(const QString &game_folder, const QString &id);

// A new version that replaces the mod with id old_id (its record still on the
// list) takes that mod's place and on/off state in every profile but the
// current one, where it stays on until the old version is gone. Gives whether
// the old version was on in the current profile.
Result<bool> take_place_of(const QString &game_folder, const QString &old_id, const QString &new_id);

// "Keep files...": keeps the files of a mod installed before files were kept,
// taken from the game folder (or the backup of the mod that overwrote them)
// where they are still the mod's own. Its other files are listed in kept.
Result<SwitchOutcome> keep_existing_files(const QString &game_folder, const std::vector<ModRecord> &records,
                                          std::size_t row);

Result<SwitchOutcome> set_mod_enabled(const QString &game_folder, const std::vector<ModRecord> &records,
                                      std::size_t row, bool enabled, const SwitchProgress &progress = {});

// Moves the record on row to position (both counted from 0), saves the list
// through save, and puts the files the new order decides in place.
Result<SwitchOutcome> move_mod(const QString &game_folder, std::vector<ModRecord> &records, std::size_t row,
                               std::size_t position, const std::function<Status()> &save,
                               const SwitchProgress &progress = {});

// Whether the mod on row keeps its files (and is uninstalled by
// uninstall_kept_mod rather than by an uninstallation plan).
bool keeps_files(const QString &game_folder, const std::vector<ModRecord> &records, std::size_t row);

// What uninstall_kept_mod would do to each file of the mod on row, for the
// question before it (uninstall_question); resumed when one was cut short.
Result<UninstallPlan> plan_kept_uninstall(const QString &game_folder, const std::vector<ModRecord> &records,
                                          std::size_t row);

// Switches the mod off, deletes its kept files and backups, removes its record
// (saved through save) and its manifest. The files it replaced pass to the next
// mod that wrote them.
Result<UninstallOutcome> uninstall_kept_mod(const QString &game_folder, std::vector<ModRecord> &records,
                                            std::size_t row, const std::function<Status()> &save,
                                            const UninstallHooks &hooks = {});

// Ends the uninstallations of mods that keep their files which were cut short
// after their record left the list.
Status finish_orphaned_kept_uninstalls(const QString &game_folder, const std::vector<ModRecord> &records);

struct ProfileNames {
    QStringList names;
    QString current;
};
Result<ProfileNames> list_profiles(const QString &game_folder);
// A new profile: the current setup (the mods on, their order, the plugins), or
// with every mod off.
Status new_profile(const QString &game_folder, const std::vector<ModRecord> &records, const QString &name,
                   bool empty);
Status delete_profile(const QString &game_folder, const QString &name);
Status rename_profile(const QString &game_folder, const QString &old_name, const QString &new_name);

// Applies the profile name: only the files, plugins and INI copies that differ.
// A journal in the game folder lets finish_interrupted_switch end a switch cut
// short. Cancelled through progress, it goes back to the profile it came from.
Result<SwitchOutcome> switch_profile(const QString &game_folder, std::vector<ModRecord> &records,
                                     const QString &name, const std::function<Status()> &save,
                                     const SwitchProgress &progress = {});

// Takes in profiles made elsewhere (an imported setup), then applies the
// profile named current as they hold it. Each replaces the profile of its
// name, whose mods that are not among it follow, in their state; a new one
// holds every other mod, off. In the profiles not among them the mods of
// fresh_ids (just installed for them) are off.
Result<SwitchOutcome> adopt_profiles(const QString &game_folder, std::vector<ModRecord> &records,
                                     std::vector<ModProfile> adopted, const QStringList &fresh_ids,
                                     const QString &current, const std::function<Status()> &save,
                                     const SwitchProgress &progress = {});

// Ends a profile switch that a crash cut short, by finishing it; says so, or
// gives "" when there was none.
Result<QString> finish_interrupted_switch(const QString &game_folder, std::vector<ModRecord> &records,
                                          const std::function<Status()> &save);

} // namespace ozmarel
