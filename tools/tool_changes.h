#pragma once

#include "core/result.h"
#include "settings/mod_record.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace ozmarel {

// What changed in the game folder since the program last placed its files
// there, found from its own records and one look at each file (never by
// reading the files): Data, all of it, and the files at the game folder's top.

enum class ChangeKind {
    New,      // no mod put it there, and it was not there at the last look
    Changed,  // a placed file edited in place: the same inode, another size or time
    Replaced, // a placed file replaced by rename: another inode stands there
    Deleted,  // a placed file that is gone
};

struct FileChange {
    ChangeKind kind = ChangeKind::New;
    QString path;     // relative to the game folder
    QString owner_id; // the installation whose file it was; empty for none
    QString owner;    // that mod's name; empty for none (or the game's own file from before any mod)
};

// "new PATH", "changed PATH (MOD)", "replaced PATH (MOD)", "deleted PATH (MOD)";
// without " (MOD)" when no mod owned the file.
QString change_line(const FileChange &change);

// The changes, in path order. A game folder never looked at before has its
// present files taken as they stand, so only later ones count as new; one
// where nothing of ours stands yet (no .ozmarel folder) is only looked at,
// and has no changes, until a tool runs there.
Result<std::vector<FileChange>> find_changes(const QString &game_folder);

// Before a tool runs: the look that tells new files from old ones is taken
// now, when there is none yet.
Status prepare_tool_run(const QString &game_folder);

// What the status says before the run that makes the game's prefix.
QString first_run_note();

// What the player does with a change. The order is that of the bench's flags.
enum class TakeChoice {
    IntoOwner, // the mod that owned the file keeps the new one as its own
    NewMod,    // a new mod, last in the order, holds it
    Leave,     // it stays in the game folder as the player's own change
    Undo,      // the mod's file comes back; a new file is deleted
};

// What the window preselects: a plugin that a tool rewrote goes back into
// its mod; everything else stays where it is.
TakeChoice default_choice(const FileChange &change);

// Whether choice can be applied to change; the reason when it cannot.
Status can_take(const FileChange &change, TakeChoice choice);

struct TakeHooks {
    // Asked before new files are deleted by Undo; false stops it (Cancelled).
    std::function<bool(const QStringList &paths)> confirm_delete;
};

// Applies choice to the changes at paths, all of which must be changes that
// find_changes gives and choice must suit. NewMod makes a mod named new_mod,
// adds its record to records (saved through save) and puts it at the end of
// every profile, on in the current one. "Keep it in the mod" and "a new mod"
// keep a journal in the game folder until done, so a kill ends, at the next
// finish_interrupted_take, in the state before or after. Gives the status text.
Result<QString> take_changes(const QString &game_folder, std::vector<ModRecord> &records, const QStringList &paths,
                             TakeChoice choice, const QString &new_mod, const std::function<Status()> &save,
                             const TakeHooks &hooks = {});

// Ends a choice that a kill cut short: finishes keeping files in their mods,
// and finishes a new mod whose record was saved or takes back one whose record
// was not. Says what it did, or gives "" when nothing was cut short.
Result<QString> finish_interrupted_take(const QString &game_folder, std::vector<ModRecord> &records,
                                        const std::function<Status()> &save);

} // namespace ozmarel
