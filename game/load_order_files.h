#pragma once

#include "core/result.h"
#include "game/game_plugins.h"
#include "game/load_order.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace ozmarel {

// A load order as other tools and guides publish it: a loadorder.txt (every
// plugin in order) or a plugins.txt (the active ones).
struct LoadOrderList {
    QStringList names;  // in the file's order, each once
    QStringList marked; // the names written with a "*" before them: active
};

// Reads such a file's text: UTF-8, or Windows-1252 when it is not valid UTF-8;
// with or without a byte-order mark; CRLF or LF; "#" comments and blank lines
// passed over; a "*" before a name marks it active.
LoadOrderList parse_load_order_list(const QByteArray &bytes);

// Whether the file is a plugins.txt (its name, in any case) rather than a loadorder.txt.
bool names_a_plugins_file(const QString &path);

struct ImportOutcome {
    bool changed = false;
    bool active_taken = false;
    QStringList not_installed; // names in the file that Data lacks, as the file writes them
    QStringList moved;         // plugins moved against the file so that masters load first
    QStringList not_activated; // why each plugin the file makes active could not be

    // A sentence for each thing the player should know, for the Success box.
    QStringList notes() const;
};

// Gives order the list's order: the plugins it names in its order, each plugin
// it does not name right after the last named one it followed before (the
// first ones stay first). With take_active, the list's active set (the marked
// names, or every name when none is marked) replaces order's. Then the masters'
// rules are restored (see sort_load_order, without the player's rules); where
// that fails, order is left as it was.
Result<ImportOutcome> apply_load_order_list(LoadOrder &order, const LoadOrderList &list, bool take_active);

// Applies the file at path to plugins and saves the order when it changed. The
// active set is taken from a plugins.txt, and from a loadorder.txt with "*" marks.
Result<ImportOutcome> import_load_order(GamePlugins &plugins, const QString &path);

// Writes path as a plugins.txt (the active plugins, Windows-1252) when it is
// named so, else as a loadorder.txt (every plugin); CRLF line ends either way.
Status export_load_order(const LoadOrder &order, const QString &path);

} // namespace ozmarel
