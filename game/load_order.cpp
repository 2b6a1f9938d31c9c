#include "game/load_order.h"

#include "game/plugin_header.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ozmarel {

const QString kGameMaster = QStringLiteral("FalloutNV.esm");

bool is_game_master(const Plugin &plugin)
{
    return plugin.name.compare(kGameMaster, Qt::CaseInsensitive) == 0;
}

namespace {


QString joined(const QStringList &names) { return names.join(QStringLiteral(", ")); }

// The plugins and their times are read relative to the Data folder's own
// descriptor: a thousand lookups of the whole path cost more than the reads.
Plugin read_plugin(int data_folder, const QString &name)
{
    Plugin plugin;
    plugin.name = name;
    const QByteArray file = QFile::encodeName(name);
    const int descriptor = ::openat(data_folder, file.constData(), O_RDONLY | O_CLOEXEC);
    const auto header = descriptor < 0 ? Result<PluginHeader>(plugin_read_failure(errno))
                                       : read_plugin_header(descriptor);
    if (header) {
        plugin.master = header->master;
        plugin.masters = header->masters;
    } else {
        plugin.unreadable = header.error();
        plugin.master = name.endsWith(QLatin1String(".esm"), Qt::CaseInsensitive);
    }
    // The time of a link itself, as the load order sets it.
    struct stat info {};
    if (::fstatat(data_folder, file.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        plugin.modified_seconds = info.st_mtim.tv_sec;
        plugin.modified_nanoseconds = info.st_mtim.tv_nsec;
    }
    if (descriptor >= 0)
        ::close(descriptor);
    return plugin;
}

// The names of the plugin files in the folder (links to files count too).
QStringList plugin_files(int data_folder)
{
    QStringList names;
    DIR *listing = ::fdopendir(::dup(data_folder));
    if (!listing)
        return names;
    while (const dirent *entry = ::readdir(listing)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (!is_plugin_name(name))
            continue;
        struct stat info {};
        if (entry->d_type == DT_REG
            || ((entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
                && ::fstatat(data_folder, entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode)))
            names << name;
    }
    ::closedir(listing);
    return names;
}

} // namespace

QString MasterProblems::description() const
{
    QStringList sentences;
    if (!missing.isEmpty())
        sentences << QStringLiteral("Missing masters: %1.").arg(joined(missing));
    if (!inactive.isEmpty())
        sentences << QStringLiteral("Inactive masters: %1.").arg(joined(inactive));
    if (!later.isEmpty())
        sentences << QStringLiteral("Masters loading after it: %1.").arg(joined(later));
    return sentences.join(QLatin1Char(' '));
}

int LoadOrder::index_of(const QString &name) const
{
    for (size_t i = 0; i < plugins.size(); ++i)
        if (plugins[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

int LoadOrder::active_count() const
{
    return int(std::count_if(plugins.begin(), plugins.end(), [](const Plugin &p) { return p.active; }));
}

QStringList LoadOrder::names() const
{
    QStringList names;
    for (const Plugin &plugin : plugins)
        names << plugin.name;
    return names;
}

QStringList LoadOrder::active_names() const
{
    QStringList names;
    for (const Plugin &plugin : plugins)
        if (plugin.active)
            names << plugin.name;
    return names;
}

namespace {

template <typename IndexOf>
MasterProblems problems_of(const LoadOrder &order, int index, const IndexOf &index_of)
{
    const auto &plugins = order.plugins;
    MasterProblems problems;
    for (const QString &master : plugins[index].masters) {
        const int at = index_of(master);
        if (at < 0)
            problems.missing << master;
        else if (!plugins[at].active)
            problems.inactive << master;
        else if (at > index)
            problems.later << master;
    }
    return problems;
}

} // namespace

MasterProblems LoadOrder::master_problems(int index) const
{
    return problems_of(*this, index, [this](const QString &name) { return index_of(name); });
}

std::vector<MasterProblems> LoadOrder::all_master_problems() const
{
    QHash<QString, int> positions;
    for (int i = int(plugins.size()) - 1; i >= 0; --i)
        positions.insert(folded(plugins[i].name), i);
    const auto position = [&](const QString &name) { return positions.value(folded(name), -1); };
    std::vector<MasterProblems> all;
    all.reserve(plugins.size());
    for (int i = 0; i < int(plugins.size()); ++i)
        all.push_back(problems_of(*this, i, position));
    return all;
}

bool is_plugin_name(const QString &file_name)
{
    return file_name.endsWith(QLatin1String(".esm"), Qt::CaseInsensitive)
           || file_name.endsWith(QLatin1String(".esp"), Qt::CaseInsensitive);
}

bool loads_before(const Plugin &a, const Plugin &b)
{
    if (is_game_master(a) != is_game_master(b))
        return is_game_master(a);
    if (a.master != b.master)
        return a.master;
    if (a.modified_seconds != b.modified_seconds)
        return a.modified_seconds < b.modified_seconds;
    if (a.modified_nanoseconds != b.modified_nanoseconds)
        return a.modified_nanoseconds < b.modified_nanoseconds;
    const int by_name = a.name.compare(b.name, Qt::CaseInsensitive);
    return by_name != 0 ? by_name < 0 : a.name < b.name;
}

LoadOrder read_load_order(const QString &data_folder, const PluginsFile &plugins)
{
    LoadOrder order;
    order.comments = plugins.comments;
    QSet<QString> listed;
    for (const QString &name : plugins.active)
        listed.insert(folded(name));
    const int folder = ::open(QFile::encodeName(data_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return order;
    const QStringList files = plugin_files(folder);
    order.plugins.reserve(size_t(files.size()));
    for (const QString &name : files) {
        Plugin plugin = read_plugin(folder, name);
        plugin.active = is_game_master(plugin) || listed.contains(folded(name));
        order.plugins.push_back(std::move(plugin));
    }
    ::close(folder);
    std::sort(order.plugins.begin(), order.plugins.end(), loads_before);
    return order;
}

} // namespace ozmarel
