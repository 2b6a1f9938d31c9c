#pragma once

#include "core/result.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

namespace ozmarel {

// The Windows tools the Game tab offers: those found in the game folder and
// those the player added by hand, each renamed or removed as the player chose.

enum class ToolKind { Other, XEdit, Patcher };

struct Tool {
    QString name;           // shown, and what "ozmarel-bench run" takes
    QString path;           // the .exe, a Linux path
    QStringList arguments;  // the player's own, given after ours
    QString working_folder; // empty: the tool's own folder
    bool found = false;     // found in the game folder, not added by hand

    ToolKind kind() const;
};

// The programs looked for in the game folder's top, by file name in any case:
// xEdit, the 4 GB patcher, the GECK and the BSA tools guides name.
const QStringList &known_tool_names();

// The known tools standing in the game folder, in the order of known_tool_names().
std::vector<Tool> tools_in_game_folder(const QString &game_folder);

// The player's changes for one game folder, kept in tools.json in our data
// folder: tools added by hand, and found tools renamed or removed.
struct ToolChoices {
    std::vector<Tool> added;         // with found unset
    QHash<QString, QString> renamed; // a found tool's path -> its name
    QStringList removed;             // paths of found tools not shown
};

QString tools_file();
Result<ToolChoices> load_tool_choices(const QString &game_folder);
Status save_tool_choices(const QString &game_folder, const ToolChoices &choices);

// What the list shows: the found tools (renamed, without the removed ones),
// then the ones added by hand.
std::vector<Tool> tool_list(const QString &game_folder);
// tool_list's tool with that name, compared without case.
const Tool *find_tool(const std::vector<Tool> &tools, const QString &name);

// The edits the Tools list makes, each saved at once. A name must be new and
// not empty; a path must name an existing .exe.
Status add_tool(const QString &game_folder, const Tool &tool);
Status rename_tool(const QString &game_folder, const QString &old_name, const QString &new_name);
Status remove_tool(const QString &game_folder, const QString &name);

} // namespace ozmarel
