#pragma once

#include "core/result.h"
#include "game/load_after_rules.h"
#include "game/load_order.h"

#include <QList>
#include <QStringList>

namespace ozmarel {

// The game's own masters in the order they were released; they load first.
extern const QStringList kOfficialMasters;

struct SortOutcome {
    bool changed = false;
    QStringList moved;       // plugins that now load before one they loaded after
    QStringList kept_in_place; // "NAME: why", for each plugin whose header cannot be read

    // A line for each plugin kept in place, for the player.
    QStringList notes() const;
    // What the sort did, in a sentence or two.
    QString summary() const;
};

// How a sort's failure begins; what follows it says which plugins must each
// load before the other, and why.
QString cannot_sort_because();

// Sorts order so that FalloutNV.esm and the other official masters come first,
// in release order; then every plugin with the master flag before every plugin
// without it; every plugin after its masters and after the plugins that rules
// load it after. Apart from that the order stays as it was: among the plugins
// free to go next, the one that loaded first goes first, so a sorted order
// stays exactly as it is. A plugin whose header cannot be read keeps its
// position. The active set is not touched. Rules and masters naming plugins
// not in order are passed over.
//
// Fails when plugins must each load before the other (through masters, rules
// or the master flag), naming them and why; order is then left as it was.
Result<SortOutcome> sort_load_order(LoadOrder &order, const QList<LoadAfterRule> &rules = {});

} // namespace ozmarel
