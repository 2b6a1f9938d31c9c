#include "install/fomod/fomod_selection.h"

#include <algorithm>

namespace ozmarel::fomod {

namespace {

bool takes_one(GroupType type)
{
    return type == GroupType::SelectExactlyOne || type == GroupType::SelectAtMostOne;
}

bool needs_one(GroupType type)
{
    return type == GroupType::SelectExactlyOne || type == GroupType::SelectAtLeastOne;
}

int first_of(const std::vector<PluginType> &types, PluginType wanted)
{
    const auto it = std::find(types.begin(), types.end(), wanted);
    return it == types.end() ? -1 : int(it - types.begin());
}

GroupState group_state(const Group &group, const std::vector<bool> *picked, const Flags &flags,
                       const ConditionContext &context)
{
    std::vector<PluginType> types;
    types.reserve(group.plugins.size());
    for (const Plugin &plugin : group.plugins)
        types.push_back(plugin_type(plugin.type, flags, context));
    const std::vector<bool> selected = picked && picked->size() == types.size()
                                           ? *picked
                                           : default_selection(group.type, types);
    GroupState state;
    for (std::size_t i = 0; i < types.size(); ++i) {
        bool chosen = selected[i] || types[i] == PluginType::Required || group.type == GroupType::SelectAll;
        state.plugins.push_back({types[i], chosen && types[i] != PluginType::NotUsable});
    }
    state.rule_holds = group_rule_holds(group.type, state.plugins);
    return state;
}

void set_flags(const Step &step, const StepState &state, Flags &flags)
{
    for (std::size_t g = 0; g < step.groups.size(); ++g) {
        for (std::size_t p = 0; p < step.groups[g].plugins.size(); ++p) {
            if (!state.groups[g].plugins[p].selected)
                continue;
            for (const auto &flag : step.groups[g].plugins[p].flags)
                flags.insert(flag.first, flag.second);
        }
    }
}

} // namespace

bool InstallerState::complete() const
{
    for (const StepState &step : steps) {
        if (!step.visible)
            continue;
        for (const GroupState &group : step.groups) {
            if (!group.rule_holds)
                return false;
        }
    }
    return true;
}

InstallerState walk_installer(const ModuleConfig &config, const Picks &picks, const ConditionContext &context)
{
    InstallerState state;
    state.steps.resize(config.steps.size());
    for (std::size_t s = 0; s < config.steps.size(); ++s) {
        const Step &step = config.steps[s];
        StepState &step_state = state.steps[s];
        step_state.visible = !step.visible || condition_met(*step.visible, state.flags, context);
        if (!step_state.visible)
            continue;
        for (std::size_t g = 0; g < step.groups.size(); ++g) {
            const auto pick = picks.find({int(s), int(g)});
            step_state.groups.push_back(group_state(step.groups[g], pick == picks.end() ? nullptr : &pick->second,
                                                    state.flags, context));
        }
        set_flags(step, step_state, state.flags);
    }
    return state;
}

std::vector<bool> default_selection(GroupType type, const std::vector<PluginType> &types)
{
    std::vector<bool> selected(types.size(), false);
    if (type == GroupType::SelectAll) {
        for (std::size_t i = 0; i < types.size(); ++i)
            selected[i] = types[i] != PluginType::NotUsable;
        return selected;
    }
    if (takes_one(type)) {
        int chosen = first_of(types, PluginType::Required);
        if (chosen < 0)
            chosen = first_of(types, PluginType::Recommended);
        if (chosen >= 0)
            selected[std::size_t(chosen)] = true;
    } else {
        for (std::size_t i = 0; i < types.size(); ++i)
            selected[i] = types[i] == PluginType::Required || types[i] == PluginType::Recommended;
    }
    if (needs_one(type) && std::find(selected.begin(), selected.end(), true) == selected.end()) {
        for (std::size_t i = 0; i < types.size(); ++i) {
            if (types[i] != PluginType::NotUsable) {
                selected[i] = true;
                break;
            }
        }
    }
    return selected;
}

bool group_rule_holds(GroupType type, const std::vector<PluginState> &plugins)
{
    int selected = 0;
    int usable = 0;
    for (const PluginState &plugin : plugins) {
        selected += plugin.selected ? 1 : 0;
        usable += plugin.type != PluginType::NotUsable ? 1 : 0;
    }
    switch (type) {
    case GroupType::SelectExactlyOne:
        return selected == 1 || (selected == 0 && usable == 0);
    case GroupType::SelectAtMostOne:
        return selected <= 1;
    case GroupType::SelectAtLeastOne:
        return selected >= 1 || usable == 0;
    case GroupType::SelectAll:
        return selected == usable;
    case GroupType::SelectAny:
        return true;
    }
    return true;
}

QString group_rule_text(GroupType type)
{
    switch (type) {
    case GroupType::SelectExactlyOne:
        return QStringLiteral("choose exactly one");
    case GroupType::SelectAtMostOne:
        return QStringLiteral("choose one or none");
    case GroupType::SelectAtLeastOne:
        return QStringLiteral("choose at least one");
    case GroupType::SelectAll:
        return QStringLiteral("all are installed");
    case GroupType::SelectAny:
        return QStringLiteral("choose any");
    }
    return {};
}

} // namespace ozmarel::fomod
