#pragma once

#include "install/fomod/fomod_conditions.h"
#include "install/fomod/fomod_document.h"

#include <map>
#include <utility>
#include <vector>

// What is selected in an installer, step by step: which steps are visible,
// each plugin's type and whether it is selected, and the flags that follow.
namespace ozmarel::fomod {

// Picks by position: picks[{step, group}][plugin], steps and groups in the
// order the installer shows them. A group without picks takes its defaults.
using Picks = std::map<std::pair<int, int>, std::vector<bool>>;

struct PluginState {
    PluginType type = PluginType::Optional;
    bool selected = false;
};

struct GroupState {
    std::vector<PluginState> plugins;
    bool rule_holds = true;
};

struct StepState {
    bool visible = false;
    std::vector<GroupState> groups;
};

struct InstallerState {
    std::vector<StepState> steps; // one for each of the installer's steps
    Flags flags;                  // as the visible steps leave them

    // Every visible group's rule holds.
    bool complete() const;
};

// Goes through the steps in order: a step is visible when its condition holds
// on the flags of the visible steps before it, and plugin types are decided on
// those flags too. Picks are taken as they are, except that Required plugins
// are always selected, NotUsable ones never, and a SelectAll group selects all.
InstallerState walk_installer(const ModuleConfig &config, const Picks &picks, const ConditionContext &context);

// Required and Recommended plugins; for a group that takes one, the first of
// them, or else its first usable plugin when it needs one.
std::vector<bool> default_selection(GroupType type, const std::vector<PluginType> &types);

// A group whose every plugin is NotUsable cannot hold its rule; it is let pass
// with none selected, rather than holding the installation back for good.
bool group_rule_holds(GroupType type, const std::vector<PluginState> &plugins);

// The rule for people: "choose exactly one", ...
QString group_rule_text(GroupType type);

} // namespace ozmarel::fomod
