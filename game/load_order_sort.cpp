#include "game/load_order_sort.h"

#include <QHash>

#include <algorithm>
#include <functional>
#include <limits>
#include <queue>

namespace ozmarel {

const QStringList kOfficialMasters{
    QStringLiteral("FalloutNV.esm"),     QStringLiteral("DeadMoney.esm"),     QStringLiteral("HonestHearts.esm"),
    QStringLiteral("OldWorldBlues.esm"), QStringLiteral("LonesomeRoad.esm"),  QStringLiteral("GunRunnersArsenal.esm"),
    QStringLiteral("ClassicPack.esm"),   QStringLiteral("MercenaryPack.esm"), QStringLiteral("TribalPack.esm"),
    QStringLiteral("CaravanPack.esm")};

namespace {

// Where a plugin's kind puts it: an official master's place in the release
// order, then other masters, then the rest. A lower rank loads first.
int rank_of(const Plugin &plugin)
{
    for (int i = 0; i < kOfficialMasters.size(); ++i)
        if (plugin.name.compare(kOfficialMasters[i], Qt::CaseInsensitive) == 0)
            return i;
    return plugin.master ? int(kOfficialMasters.size()) : int(kOfficialMasters.size()) + 1;
}

enum class LinkKind { Master, Rule };

// The plugin at after must load after the one at before (positions in the order).
struct Link {
    int before;
    int after;
    LinkKind kind;
};

class SortGraph {
public:
    SortGraph(const LoadOrder &order, const QList<LoadAfterRule> &rules);

    // The readable plugins' positions in sorted order, or why there is none.
    Result<std::vector<int>> sorted() const;

private:
    void link(int before, int after, LinkKind kind);
    QString name(int position) const { return order_.plugins[size_t(position)].name; }
    QString why(const Link &link) const;
    std::optional<QString> rank_conflict() const;
    QString cycle_among(const std::vector<int> &waiting) const;

    const LoadOrder &order_;
    QHash<QString, int> position_of_; // case-folded name -> first position, readable plugins only
    std::vector<int> readable_;       // positions of the plugins to sort
    std::vector<int> rank_;
    std::vector<Link> links_;
    std::vector<std::vector<int>> links_from_; // per position, indices into links_
};

SortGraph::SortGraph(const LoadOrder &order, const QList<LoadAfterRule> &rules)
    : order_(order), rank_(order.plugins.size()), links_from_(order.plugins.size())
{
    const auto &plugins = order.plugins;
    for (int i = int(plugins.size()) - 1; i >= 0; --i) {
        rank_[size_t(i)] = rank_of(plugins[size_t(i)]);
        if (plugins[size_t(i)].readable()) {
            position_of_.insert(plugins[size_t(i)].name.toCaseFolded(), i);
            readable_.push_back(i);
        }
    }
    const auto position = [this](const QString &name) { return position_of_.value(name.toCaseFolded(), -1); };
    for (int i = 0; i < int(plugins.size()); ++i)
        if (plugins[size_t(i)].readable())
            for (const QString &master : plugins[size_t(i)].masters)
                link(position(master), i, LinkKind::Master);
    for (const LoadAfterRule &rule : rules)
        link(position(rule.after), position(rule.plugin), LinkKind::Rule);
}

void SortGraph::link(int before, int after, LinkKind kind)
{
    if (before < 0 || after < 0 || before == after)
        return;
    links_from_[size_t(before)].push_back(int(links_.size()));
    links_.push_back({before, after, kind});
}

QString SortGraph::why(const Link &link) const
{
    if (link.kind == LinkKind::Master)
        return QStringLiteral("%1 has %2 as a master").arg(name(link.after), name(link.before));
    return QStringLiteral("a rule of yours loads %1 after %2").arg(name(link.after), name(link.before));
}

QString cycle_description(const QStringList &members, const QStringList &reasons)
{
    return cannot_sort_because() + QStringLiteral("these plugins must each load before the other: %1 (%2)")
                                       .arg(members.join(QStringLiteral(", ")), reasons.join(QStringLiteral("; ")));
}

// A link against the plugins' kinds, such as a master that must load after a
// plugin that is not one. Along a chain of links that agree with the kinds the
// rank never falls, so a single link is all such a cycle can hold.
std::optional<QString> SortGraph::rank_conflict() const
{
    const int other_master = int(kOfficialMasters.size());
    for (const Link &link : links_) {
        const int first = rank_[size_t(link.after)];
        if (first >= rank_[size_t(link.before)])
            continue;
        const QString early = name(link.after), late = name(link.before);
        const QString kind = first == 0 ? QStringLiteral("%1 always loads first").arg(early)
                             : first < other_master
                                 ? QStringLiteral("the game's own masters load first, in the order they were released")
                                 : QStringLiteral("%1 is a master and %2 is not, and masters load first").arg(early, late);
        return cycle_description({early, late}, {why(link), kind});
    }
    return std::nullopt;
}

// Some plugins still wait for others when none is free to go: walk back from
// one of them along the links they wait on until a plugin comes round again.
QString SortGraph::cycle_among(const std::vector<int> &waiting) const
{
    std::vector<int> waits_on(order_.plugins.size(), -1); // a link into each waiting plugin from another
    for (int i = 0; i < int(links_.size()); ++i)
        if (waiting[size_t(links_[size_t(i)].before)] > 0 && waiting[size_t(links_[size_t(i)].after)] > 0)
            waits_on[size_t(links_[size_t(i)].after)] = i;
    int at = int(std::find_if(waiting.begin(), waiting.end(), [](int count) { return count > 0; }) - waiting.begin());
    std::vector<int> step_of(order_.plugins.size(), -1);
    std::vector<int> path; // links, from the last plugin back
    while (step_of[size_t(at)] < 0) {
        step_of[size_t(at)] = int(path.size());
        path.push_back(waits_on[size_t(at)]);
        at = links_[size_t(path.back())].before;
    }
    std::vector<int> cycle(path.rbegin(), path.rend() - step_of[size_t(at)]); // links, in load order
    // Told from the member that loads first today.
    std::rotate(cycle.begin(), std::min_element(cycle.begin(), cycle.end(), [this](int a, int b) {
                    return links_[size_t(a)].after < links_[size_t(b)].after;
                }), cycle.end());
    QStringList members, reasons;
    for (const int index : cycle) {
        members << name(links_[size_t(index)].after);
        reasons << why(links_[size_t(index)]);
    }
    return cycle_description(members, reasons);
}

Result<std::vector<int>> SortGraph::sorted() const
{
    if (const auto conflict = rank_conflict())
        return Failure{*conflict};
    const int count = int(order_.plugins.size());
    std::vector<int> waiting(size_t(count), 0);
    for (const Link &link : links_)
        ++waiting[size_t(link.after)];
    // Among the plugins free to go, the lowest rank and then the earliest position first.
    const auto key = [&](int position) { return rank_[size_t(position)] * count + position; };
    std::priority_queue<int, std::vector<int>, std::greater<int>> free;
    for (const int position : readable_)
        if (waiting[size_t(position)] == 0)
            free.push(key(position));
    std::vector<int> sorted;
    sorted.reserve(readable_.size());
    while (!free.empty()) {
        const int position = free.top() % count;
        free.pop();
        sorted.push_back(position);
        for (const int index : links_from_[size_t(position)])
            if (--waiting[size_t(links_[size_t(index)].after)] == 0)
                free.push(key(links_[size_t(index)].after));
    }
    if (sorted.size() < readable_.size())
        return Failure{cycle_among(waiting)};
    return sorted;
}

// The plugins that now load before some plugin that loaded before them; was_at
// holds their positions before, in their new order.
QStringList moved_up(const LoadOrder &before, const std::vector<int> &was_at)
{
    QStringList moved;
    int earliest_after = std::numeric_limits<int>::max();
    for (int i = int(was_at.size()) - 1; i >= 0; --i) {
        if (was_at[size_t(i)] > earliest_after)
            moved.prepend(before.plugins[size_t(was_at[size_t(i)])].name);
        earliest_after = std::min(earliest_after, was_at[size_t(i)]);
    }
    return moved;
}

} // namespace

QString cannot_sort_because()
{
    return QStringLiteral("Cannot sort the load order, because ");
}

QStringList SortOutcome::notes() const
{
    QStringList notes;
    for (const QString &kept : kept_in_place)
        notes << QStringLiteral("Kept in place, because its header cannot be read: ") + kept;
    return notes;
}

QString SortOutcome::summary() const
{
    QStringList sentences{
        !changed            ? QStringLiteral("The load order is sorted already; nothing changed.")
        : moved.size() == 1 ? QStringLiteral("Sorted: moved 1 plugin: %1.").arg(moved.first())
                            : QStringLiteral("Sorted: moved %1 plugins: %2.").arg(moved.size()).arg(moved.join(QStringLiteral(", ")))};
    sentences += notes();
    return sentences.join(QLatin1Char(' '));
}

Result<SortOutcome> sort_load_order(LoadOrder &order, const QList<LoadAfterRule> &rules)
{
    auto sorted = SortGraph(order, rules).sorted();
    if (!sorted)
        return sorted.failure();
    std::vector<int> &was_at = sorted.value();
    SortOutcome outcome;
    outcome.moved = moved_up(order, was_at);
    outcome.changed = !outcome.moved.isEmpty();
    // Unreadable plugins go back to their own positions, earliest first.
    for (int i = 0; i < int(order.plugins.size()); ++i) {
        const Plugin &plugin = order.plugins[size_t(i)];
        if (plugin.readable())
            continue;
        was_at.insert(was_at.begin() + i, i);
        outcome.kept_in_place << QStringLiteral("%1: %2").arg(plugin.name, plugin.unreadable);
    }
    std::vector<Plugin> plugins;
    plugins.reserve(was_at.size());
    for (const int position : was_at)
        plugins.push_back(order.plugins[size_t(position)]);
    order.plugins = std::move(plugins);
    return outcome;
}

} // namespace ozmarel
