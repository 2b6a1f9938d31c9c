#include "game/load_order_files.h"

#include "game/load_order_rules.h"
#include "game/load_order_sort.h"
#include "game/plugins_file.h"
#include "game/windows_1252.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTextCodec>

namespace ozmarel {

namespace {


QString decoded(QByteArray bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
    QTextCodec::ConverterState state;
    const QString text = QTextCodec::codecForMib(106)->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 ? text : from_windows_1252(bytes);
}

// The positions of order's plugins in their new order: the named ones as the
// list has them, each other one after the named one it last followed.
std::vector<int> listed_positions(const LoadOrder &order, const LoadOrderList &list, QStringList &not_installed)
{
    QHash<QString, int> position;
    for (int i = int(order.plugins.size()) - 1; i >= 0; --i)
        position.insert(folded(order.plugins[size_t(i)].name), i);
    std::vector<int> slot(order.plugins.size(), -1);
    std::vector<int> named;
    for (const QString &name : list.names) {
        const int at = position.value(folded(name), -1);
        if (at < 0)
            not_installed << name;
        else if (slot[size_t(at)] < 0) {
            slot[size_t(at)] = int(named.size());
            named.push_back(at);
        }
    }
    std::vector<std::vector<int>> following(named.size() + 1); // [0]: those before any named one
    size_t anchor = 0;
    for (int i = 0; i < int(order.plugins.size()); ++i) {
        if (slot[size_t(i)] >= 0)
            anchor = size_t(slot[size_t(i)]) + 1;
        else
            following[anchor].push_back(i);
    }
    std::vector<int> positions = following[0];
    for (size_t k = 0; k < named.size(); ++k) {
        positions.push_back(named[k]);
        positions.insert(positions.end(), following[k + 1].begin(), following[k + 1].end());
    }
    return positions;
}

// Makes exactly the named plugins active (and FalloutNV.esm), switching off
// first so the limit on active plugins counts the new set.
QStringList take_active_set(LoadOrder &order, const QStringList &names)
{
    QSet<QString> wanted;
    for (const QString &name : names)
        wanted.insert(folded(name));
    const auto is_wanted = [&](int i) {
        const Plugin &plugin = order.plugins[size_t(i)];
        return wanted.contains(folded(plugin.name)) || is_game_master(plugin);
    };
    for (int i = 0; i < int(order.plugins.size()); ++i)
        if (!is_wanted(i))
            static_cast<void>(set_active(order, i, false)); // only FalloutNV.esm refuses, and it is wanted
    QStringList refused;
    for (int i = 0; i < int(order.plugins.size()); ++i)
        if (is_wanted(i))
            if (const Status set = set_active(order, i, true); !set)
                refused << set.error();
    return refused;
}

bool same_order(const LoadOrder &a, const LoadOrder &b)
{
    if (a.plugins.size() != b.plugins.size())
        return false;
    for (size_t i = 0; i < a.plugins.size(); ++i)
        if (a.plugins[i].name != b.plugins[i].name || a.plugins[i].active != b.plugins[i].active)
            return false;
    return true;
}

QString listed(const QString &sentence, const QStringList &names)
{
    return names.isEmpty() ? QString() : sentence.arg(names.join(QStringLiteral(", ")));
}

} // namespace

QStringList ImportOutcome::notes() const
{
    QStringList notes{listed(QStringLiteral("These plugins it names are not installed: %1."), not_installed),
                      listed(QStringLiteral("Moved so that masters load first, each before the plugins that need it: %1."),
                             moved)};
    for (const QString &why : not_activated)
        notes << why + QLatin1Char('.');
    notes.removeAll(QString());
    return notes;
}

LoadOrderList parse_load_order_list(const QByteArray &bytes)
{
    LoadOrderList list;
    QSet<QString> seen;
    for (const QString &line : decoded(bytes).split(QLatin1Char('\n'))) {
        QString name = line.trimmed();
        if (name.isEmpty() || name.startsWith(QLatin1Char('#')))
            continue;
        const bool marked = name.startsWith(QLatin1Char('*'));
        if (marked)
            name = name.mid(1).trimmed();
        if (name.isEmpty() || seen.contains(folded(name)))
            continue;
        seen.insert(folded(name));
        list.names << name;
        if (marked)
            list.marked << name;
    }
    return list;
}

bool names_a_plugins_file(const QString &path)
{
    return QFileInfo(path).fileName().compare(QLatin1String("plugins.txt"), Qt::CaseInsensitive) == 0;
}

Result<ImportOutcome> apply_load_order_list(LoadOrder &order, const LoadOrderList &list, bool take_active)
{
    ImportOutcome outcome;
    LoadOrder imported = order;
    imported.plugins.clear();
    for (const int position : listed_positions(order, list, outcome.not_installed))
        imported.plugins.push_back(order.plugins[size_t(position)]);
    outcome.active_taken = take_active;
    if (take_active)
        outcome.not_activated = take_active_set(imported, list.marked.isEmpty() ? list.names : list.marked);
    const auto sorted = sort_load_order(imported);
    if (!sorted)
        return sorted.failure();
    outcome.moved = sorted->moved;
    outcome.changed = !same_order(order, imported);
    order = std::move(imported);
    return outcome;
}

Result<ImportOutcome> import_load_order(GamePlugins &plugins, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("Cannot read %1: %2").arg(path, file.errorString())};
    const LoadOrderList list = parse_load_order_list(file.readAll());
    if (file.error() != QFileDevice::NoError)
        return Failure{QStringLiteral("Cannot read %1: %2").arg(path, file.errorString())};
    LoadOrder order = plugins.order;
    auto outcome = apply_load_order_list(order, list, names_a_plugins_file(path) || !list.marked.isEmpty());
    if (!outcome || !outcome->changed)
        return outcome;
    GamePlugins changed = plugins;
    changed.order = std::move(order);
    const Status saved = save_game_plugins(changed);
    if (!saved)
        return saved.failure();
    plugins = std::move(changed);
    return outcome;
}

Status export_load_order(const LoadOrder &order, const QString &path)
{
    if (!names_a_plugins_file(path))
        return replace_file(path, load_order_file_bytes(order.names()));
    const auto bytes = plugins_file_bytes(PluginsFile{{}, order.active_names()});
    if (!bytes)
        return bytes.failure();
    return replace_file(path, bytes.value());
}

} // namespace ozmarel
