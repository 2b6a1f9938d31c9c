/*
 * Works out the archives in two passes: the ini's list first, then the archives whose names match
 * each active plugin. Both passes go through one helper that compares folded names, drops what is
 * not in Data and lets a repeated name keep its first place. loaded_archives works only on the
 * lists it is given, while read_loaded_archives collects them from the ini, the plugins and the
 * Data folder.
 */
#include "game/loaded_archives.h"

#include "game/archive_invalidation.h"
#include "game/game_ini_location.h"
#include "game/game_plugins.h"
#include "game/plugins_file.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace ozmarel {

namespace {

QString stem_of(const QString &plugin)
{
    // Only the last dot counts: "My.Mod.esp" gives "My.Mod".
    const int dot = plugin.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? plugin : plugin.left(dot);
}

// A plugin's own archives among the archives in Data: NAME.bsa first, then
// "NAME - *.bsa" by name.
QStringList archives_of(const QString &plugin, const QStringList &archives)
{
    const QString stem = folded(stem_of(plugin));
    const QString own = stem + QStringLiteral(".bsa");
    // The separator is part of the prefix, so for "Foo.esp" the archive "Foo - Main.bsa" matches
    // but "FooBar.bsa" does not.
    const QString prefix = stem + QStringLiteral(" - ");
    QStringList found;
    QStringList others;
    for (const QString &archive : archives) {
        const QString name = folded(archive);
        if (name == own)
            found << archive;
        else if (name.startsWith(prefix))
            others << archive;
    }
    // Sorted by folded name, so neither the case of a letter nor the order of data_files decides
    // which archive loads later and wins.
    std::sort(others.begin(), others.end(),
              [](const QString &a, const QString &b) { return folded(a) < folded(b); });
    return found + others;
}

Result<QByteArray> game_ini_text(const QString &game_folder)
{
    const auto path = find_game_ini(game_folder);
    // A failed search counts as having no ini, and empty text stands in for it. An ini that is
    // found but cannot be opened is an error.
    if (!path)
        return QByteArray(); // the game starts from its defaults
    QFile file(path.value());
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("Cannot read %1: %2").arg(path.value(), file.errorString())};
    return file.readAll();
}

} // namespace

QStringList loaded_archives(const QStringList &archive_list, const QStringList &active_plugins,
                            const QStringList &data_files)
{
    QStringList archives;
    QHash<QString, QString> by_name; // folded name -> spelling in Data
    for (const QString &file : data_files)
        if (file.endsWith(QLatin1String(".bsa"), Qt::CaseInsensitive)) {
            archives << file;
            // When two files differ only in case, the later one in data_files replaces the
            // earlier, and its spelling is the one returned.
            by_name.insert(folded(file), file);
        }
    QStringList order;
    QSet<QString> loaded;
    const auto load = [&](const QString &name) {
        const auto found = by_name.constFind(folded(name));
        // The set holds folded keys, so a name listed twice in different case still loads once.
        if (found == by_name.constEnd() || loaded.contains(found.key()))
            return;
        loaded.insert(found.key());
        order << found.value();
    };
    for (const QString &name : archive_list)
        load(name);
    // An archive the ini's list has loaded already keeps its earlier place here.
    for (const QString &plugin : active_plugins)
        for (const QString &archive : archives_of(plugin, archives))
            load(archive);
    return order;
}

Result<LoadedArchives> read_loaded_archives(const QString &game_folder)
{
    const auto ini = game_ini_text(game_folder);
    if (!ini)
        return ini.failure();
    const auto plugins = open_game_plugins(game_folder);
    if (!plugins)
        return plugins.failure();
    const QString data = data_folder_of(game_folder);
    // Hidden files are asked for as well, since entryList would otherwise leave out names that
    // start with a dot.
    const QStringList files = QDir(data).entryList(QDir::Files | QDir::Hidden);
    LoadedArchives loaded;
    loaded.archives = loaded_archives(archive_list_in(ini.value()), plugins->order.active_names(), files);
    // Every state other than Off counts as on.
    loaded.invalidation = invalidation_in(ini.value(), data).state != Invalidation::Off;
    return loaded;
}

} // namespace ozmarel
