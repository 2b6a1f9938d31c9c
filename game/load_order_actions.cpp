#include "game/load_order_actions.h"

#include <algorithm>

namespace ozmarel {

namespace {

bool holds(const QList<LoadAfterRule> &rules, const LoadAfterRule &rule)
{
    return std::any_of(rules.begin(), rules.end(), [&](const LoadAfterRule &kept) { return kept.same_as(rule); });
}

// A rule refused is the player's own doing, not a sort's: says what the rule
// would bring about, in the sort's own terms.
QString would_make_a_cycle(const LoadAfterRule &rule, const QString &sort_failure)
{
    QString cycle = sort_failure;
    if (cycle.startsWith(cannot_sort_because()))
        cycle.remove(0, cannot_sort_because().size());
    return QStringLiteral("The rule \"%1 loads after %2\" would make a cycle, so it is not kept: with it, %3")
        .arg(rule.plugin, rule.after, cycle);
}

} // namespace

Result<SortOutcome> sort_game_plugins(GamePlugins &plugins, const QString &game_folder)
{
    const auto rules = read_load_after_rules(game_folder);
    if (!rules)
        return rules.failure();
    GamePlugins sorted = plugins;
    auto outcome = sort_load_order(sorted.order, rules.value());
    if (!outcome || !outcome->changed)
        return outcome;
    const Status saved = save_game_plugins(sorted);
    if (!saved)
        return saved.failure();
    plugins = std::move(sorted);
    return outcome;
}

Status add_load_after_rule(const QString &game_folder, const LoadOrder &order, const LoadAfterRule &rule)
{
    if (rule.plugin.compare(rule.after, Qt::CaseInsensitive) == 0)
        return Failure{QStringLiteral("%1 cannot load after itself").arg(rule.plugin)};
    auto rules = read_load_after_rules(game_folder);
    if (!rules)
        return rules.failure();
    if (holds(rules.value(), rule))
        return success();
    // Only a cycle the new rule brings is its fault; one that stands already is Sort's to report.
    LoadOrder without = order;
    LoadOrder with = order;
    const bool sorted_before = sort_load_order(without, rules.value()).ok();
    rules->append(rule);
    const auto sorted_after = sort_load_order(with, rules.value());
    if (sorted_before && !sorted_after)
        return Failure{would_make_a_cycle(rule, sorted_after.error())};
    return write_load_after_rules(game_folder, rules.value());
}

QStringList worth_loading_after(const LoadOrder &order, int index)
{
    const int count = int(order.plugins.size());
    if (index < 0 || index >= count)
        return {};
    std::vector<bool> before_anyway(size_t(count), false);
    before_anyway[size_t(index)] = true; // not itself either
    std::vector<int> waiting{index};     // its masters, then theirs
    while (!waiting.empty()) {
        const Plugin &plugin = order.plugins[size_t(waiting.back())];
        waiting.pop_back();
        for (const QString &master : plugin.masters) {
            const int at = order.index_of(master);
            if (at >= 0 && !before_anyway[size_t(at)]) {
                before_anyway[size_t(at)] = true;
                waiting.push_back(at);
            }
        }
    }
    const bool master = order.plugins[size_t(index)].master;
    QStringList worth;
    for (int i = 0; i < count; ++i) {
        const Plugin &other = order.plugins[size_t(i)];
        if (!before_anyway[size_t(i)] && !kOfficialMasters.contains(other.name, Qt::CaseInsensitive)
            && (master || !other.master))
            worth << other.name;
    }
    return worth;
}

Status remove_load_after_rule(const QString &game_folder, const LoadAfterRule &rule)
{
    auto rules = read_load_after_rules(game_folder);
    if (!rules)
        return rules.failure();
    const auto kept = std::remove_if(rules->begin(), rules->end(),
                                     [&](const LoadAfterRule &other) { return other.same_as(rule); });
    if (kept == rules->end())
        return Failure{QStringLiteral("There is no rule that loads %1 after %2").arg(rule.plugin, rule.after)};
    rules->erase(kept, rules->end());
    return write_load_after_rules(game_folder, rules.value());
}

} // namespace ozmarel
