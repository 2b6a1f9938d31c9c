#include "game/plugin_activation.h"

#include "game/game_plugins.h"
#include "game/load_order_rules.h"
#include "game/plugins_file.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <limits>

namespace ozmarel {

namespace {


// Puts the plugins that were there before back where they were (their files'
// times changed when they were written over), the others after them in their
// group, keeping the order they were read in.
void restore_order_before(LoadOrder &order, const QStringList &order_before)
{
    QHash<QString, int> place;
    for (int i = order_before.size() - 1; i >= 0; --i)
        place.insert(folded(order_before[i]), i);
    const int unplaced = std::numeric_limits<int>::max();
    const auto group = [](const Plugin &p) {
        return p.name.compare(kGameMaster, Qt::CaseInsensitive) == 0 ? 0 : p.master ? 1 : 2;
    };
    std::stable_sort(order.plugins.begin(), order.plugins.end(), [&](const Plugin &a, const Plugin &b) {
        if (group(a) != group(b))
            return group(a) < group(b);
        return place.value(folded(a.name), unplaced) < place.value(folded(b.name), unplaced);
    });
}

QByteArray without_lines(const QByteArray &text, const QSet<QString> &names)
{
    const QList<QByteArray> lines = text.split('\n');
    QByteArray kept;
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        const QByteArray bare = line.endsWith('\r') ? line.left(line.size() - 1) : line;
        if (names.contains(folded(QString::fromUtf8(bare).trimmed())))
            continue;
        kept += line;
        if (i + 1 < lines.size())
            kept += '\n';
    }
    return kept;
}

// "X needs A and B, which are not installed".
QString missing_masters_text(const QString &plugin, const QStringList &missing)
{
    const QString masters = missing.size() == 1
                                ? missing.first()
                                : missing.mid(0, missing.size() - 1).join(QStringLiteral(", "))
                                      + QStringLiteral(" and ") + missing.last();
    return QStringLiteral("%1 needs %2, which %3 not installed")
        .arg(plugin, masters, missing.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"));
}

} // namespace

Result<PluginActivation> activate_new_plugins(const QString &game_folder, const QStringList &written,
                                              const QStringList &order_before)
{
    auto plugins = open_game_plugins(game_folder);
    if (!plugins)
        return plugins.failure();
    if (!plugins->location)
        return Failure{not_found_description(plugins->not_found)};
    LoadOrder &order = plugins->order;
    restore_order_before(order, order_before);

    QSet<QString> before;
    for (const QString &name : order_before)
        before.insert(folded(name));
    QSet<QString> added;
    for (const QString &name : written)
        if (is_plugin_name(name) && !before.contains(folded(name)))
            added.insert(folded(name));

    PluginActivation activation;
    for (int i = 0; i < int(order.plugins.size()); ++i) {
        if (!added.contains(folded(order.plugins[size_t(i)].name)))
            continue;
        const QStringList missing = order.master_problems(i).missing;
        if (!missing.isEmpty()) {
            activation.refused << missing_masters_text(order.plugins[size_t(i)].name, missing);
            continue;
        }
        const Status activated = set_active(order, i, true);
        if (activated)
            activation.activated << order.plugins[size_t(i)].name;
        else
            activation.refused << activated.error();
    }
    const Status saved = save_game_plugins(plugins.value());
    if (!saved)
        return saved.failure();
    return activation;
}

QStringList plugin_load_order(const QString &game_folder)
{
    return read_load_order(data_folder_of(game_folder), PluginsFile{}).names();
}

Status remove_from_plugins_file(const QString &game_folder, const QStringList &names)
{
    const auto location = find_plugins_location(game_folder);
    if (!location || !QFile::exists(location->plugins_file()))
        return success();
    auto listed = read_plugins_file(location->plugins_file());
    if (!listed)
        return listed.failure();
    QSet<QString> removed;
    for (const QString &name : names)
        removed.insert(folded(name));
    const auto listed_count = listed->active.size();
    listed->active.erase(std::remove_if(listed->active.begin(), listed->active.end(),
                                        [&](const QString &name) { return removed.contains(folded(name)); }),
                         listed->active.end());
    if (listed->active.size() != listed_count) {
        const Status written = write_plugins_file(location->plugins_file(), listed.value());
        if (!written)
            return written;
    }
    QFile load_order(location->load_order_file());
    if (!load_order.open(QIODevice::ReadOnly))
        return success();
    const QByteArray text = load_order.readAll();
    const QByteArray kept = without_lines(text, removed);
    return kept == text ? success() : replace_file(location->load_order_file(), kept);
}

} // namespace ozmarel
