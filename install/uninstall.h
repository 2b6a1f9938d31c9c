#pragma once

#include "core/result.h"
#include "install/uninstall_plan.h"
#include "settings/mod_record.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace ozmarel {

// How one of a mod's files stands now.
struct ModFileState {
    enum State {
        Own,         // as the mod installed it (same size and CRC-32)
        Overwritten, // a mod later in the order has it too; winner names the one whose file stands there
        Changed,     // something else stands there now
        Missing,
        Off,         // the mod is switched off, and no mod that is on has the file
        Replaced,    // a file inside its archive that a loose file (winner's) replaces: invalidation is on
        NotLoaded,   // a file inside its archive, which the game does not load
    };
    QString path; // relative to the game folder
    State state = Own;
    QString winner;
    QStringList losers; // the other switched-on mods that have the file and lose it
    bool mod_off = false; // the mod is switched off: a winner has the file in its stead
    // A file inside one of the mod's archives: the archive's name in Data, and
    // the file's path in it ("textures/x.dds"); path is where the game finds it
    // ("Data/textures/x.dds"), and winner, when it loses, the mod (or the
    // game's archive) whose copy the game takes.
    QString archive;
    QString inside;
    // A loose file an archive's copy hides, archive invalidation being off:
    // the archive whose copy the game shows.
    QString shown_from;
};

// "own", "overwritten by NAME", "changed", "missing", "off", "replaced by loose
// file of NAME" or "not loaded".
QString state_text(const ModFileState &file);
// The line ozmarel-bench files prints: "STATE PATH", or for a file inside
// the mod's archive "in ARCHIVE.bsa: PATH" with " overwritten by NAME" or
// " replaced by loose file of NAME" where it loses, " not loaded" where the
// game does not load the archive (its plugin inactive, say).
QString file_line(const ModFileState &file);

// The files of the mod on row of records, in the order it wrote them, as the
// mods switched on and their order decide now. Reads every one it wins.
Result<std::vector<ModFileState>> mod_file_states(const QString &game_folder, const std::vector<ModRecord> &records,
                                                  std::size_t row);

// Whether the mod on row can be uninstalled, and why not. One look at the
// manifests for a whole list: for the window's lines.
struct UninstallAbility {
    bool possible = false;
    QString reason;      // why not, when not for want of a manifest (see refusal())
    bool folder_holds_game = true; // the game folder has FalloutNV.exe
    QString conflicts;   // conflict_summary() of its installation, when it has one
    int overwritten = 0; // of its files, those a later mod overwrote
    int lost = 0;        // of its files, loose or in its archives, those the game takes from elsewhere
};
// with_archives counts the archives the game loads in the conflicts, which
// reads their lists: a caller that wants to know only whether a mod can be
// uninstalled leaves them out.
std::vector<UninstallAbility> uninstall_abilities(const std::optional<QString> &game_folder,
                                                  const std::vector<ModRecord> &records, bool with_archives = true);
// Why the mod of record cannot be uninstalled; empty when it can. Worded only
// when asked for: a long list of older records needs no sentence per line.
QString refusal(const UninstallAbility &ability, const ModRecord &record);

// How an uninstallation reports to whoever runs it: the window or a tool.
struct UninstallHooks {
    std::function<void(const QString &status_text)> status; // every "Status: ..." text, in order
    // Seam for the plugin list: the plugin files (by file name, "x.esp") that
    // the uninstallation deleted or found gone, for the caller to take out of
    // plugins.txt. Heard again when an interrupted uninstallation is finished,
    // so it must not mind hearing a name twice.
    std::function<void(const QStringList &plugin_names)> plugins_removed;
};

// Step one: what uninstalling the mod on row would do, or the plan of its
// interrupted uninstallation. Reads every file of the mod. An interrupted
// uninstallation whose record is gone from the list already is finished first,
// silently. Fails when the mod has no manifest, or when another mod's
// uninstallation was interrupted and must be finished first.
Result<UninstallPlan> plan_uninstall(const QString &game_folder, const std::vector<ModRecord> &records,
                                     std::size_t row, const UninstallHooks &hooks = {});

// What the question before an uninstallation says.
struct UninstallCounts {
    int removed = 0;
    int restored = 0;
    int kept = 0;
    int gone = 0;
};
UninstallCounts uninstall_counts(const UninstallPlan &plan);
QString uninstall_question(const UninstallPlan &plan);

struct UninstallOutcome {
    QString name;
    QStringList kept; // "path (why)" of every file left in place
};

// Step two: carries the plan out. Deletes the mod's own files, restores the
// files it replaced, passes its backups to later mods that overwrote its files,
// removes its empty folders, then removes its record from records and saves,
// and finally its manifest. Before the first step the plan is written into the
// game folder, so that after a failure or a crash at any moment the next
// plan_uninstall() finds it and perform_uninstall() ends it exactly.
Result<UninstallOutcome> perform_uninstall(const QString &game_folder, const UninstallPlan &plan,
                                           std::vector<ModRecord> &records, const std::function<Status()> &save,
                                           const UninstallHooks &hooks = {});

} // namespace ozmarel
