#include "install/deploy.h"

#include "install/game_tree.h"

#include <QSet>

#include <algorithm>

namespace ozmarel {

namespace {

// What should stand at a path: a kept file, the file from before any mod, or nothing.
struct Wanted {
    bool exists = false;
    QString id;     // the installation whose kept file it is; empty for the file from before
    QString source; // where that file waits, inside the game folder
};

struct Change {
    QString path;
    Wanted wanted;
};


QString file_name(const QString &path)
{
    return path.section(QLatin1Char('/'), -1);
}

class Deployment {
public:
    Deployment(GameTree &tree, PlacedFiles &placed, DeployReport &report)
        : tree_(tree), sources_(tree.root()), placed_(placed), report_(report)
    {
    }

    Status apply(const Change &change);
    Status remove_empty_folders(const QSet<QString> &made_by_mods, const QSet<QString> &unneeded);

private:
    Result<bool> is_ours(const QString &path, const TreeEntry &entry, const Wanted &wanted);
    Status put(const QString &path, const Wanted &wanted, bool was_there);
    Status take_away(const QString &path);

    GameTree &tree_;
    GameTree sources_; // the kept files and backups, reached apart so each tree keeps its folder open
    PlacedFiles &placed_;
    DeployReport &report_;
    QSet<QString> emptied_; // folders a file was taken out of
};

// A file is ours to replace or delete when it is the one put there, or already
// the wanted file put there by a switch cut short before it recorded that. The
// file put there, edited in place since, stays someone else's.
Result<bool> Deployment::is_ours(const QString &path, const TreeEntry &entry, const Wanted &wanted)
{
    if (entry.kind == TreeEntry::Nothing)
        return true;
    const auto placed = placed_.constFind(path);
    if (placed != placed_.constEnd() && still_placed(*placed, entry, path, tree_))
        return true;
    const bool edited = placed != placed_.constEnd() && placed->device == entry.device && placed->inode == entry.inode;
    if (!wanted.exists || entry.kind != TreeEntry::File || edited)
        return false;
    const auto source = sources_.look(wanted.source);
    if (!source)
        return source.failure();
    return source->kind == TreeEntry::File && source->device == entry.device && source->inode == entry.inode
        && source->size == entry.size;
}

Status Deployment::apply(const Change &change)
{
    const auto entry = tree_.look(change.path);
    if (!entry)
        return entry.failure();
    const auto ours = is_ours(change.path, entry.value(), change.wanted);
    if (!ours)
        return ours.failure();
    if (!ours.value()) {
        // What was put there stays recorded, so the next switch finds it changed again.
        report_.changed << change.path + QStringLiteral(" (changed since it was put there)");
        placed_[change.path].changed = true;
        return success();
    }
    if (change.wanted.exists)
        return put(change.path, change.wanted, entry->kind != TreeEntry::Nothing);
    if (entry->kind != TreeEntry::Nothing)
        return take_away(change.path);
    placed_.remove(change.path);
    return success();
}


Status Deployment::put(const QString &path, const Wanted &wanted, bool was_there)
{
    const auto source = sources_.look(wanted.source);
    if (!source)
        return source.failure();
    if (source->kind != TreeEntry::File) {
        // Its kept file or backup is gone: what stands there stays.
        report_.changed << path + QStringLiteral(" (%1 is missing)").arg(wanted.source);
        return success();
    }
    const auto placed = tree_.place_file(sources_, wanted.source, path);
    if (!placed)
        return placed.failure();
    report_.copied = report_.copied || placed.value();
    // A link is the source itself; only a copy must be looked at again.
    const auto now = placed.value() ? tree_.look(path) : Result<TreeEntry>(source.value());
    if (!now)
        return now.failure();
    placed_.insert(path, placed_as(wanted.id, now.value(), path, tree_));
    ++report_.files_placed;
    if (!was_there && is_data_plugin(path))
        report_.plugins_placed << file_name(path);
    return success();
}

Status Deployment::take_away(const QString &path)
{
    const Status removed = tree_.remove_file(path);
    if (!removed)
        return removed;
    placed_.remove(path);
    ++report_.files_removed;
    if (is_data_plugin(path))
        report_.plugins_removed << file_name(path);
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash > 0)
        emptied_.insert(path.left(slash));
    return success();
}

// Folders that mods made and a switch emptied go, deepest first; others stay.
// So do the unneeded ones: made by mods, yet holding no file that should stand,
// which a switch cut short before this step leaves behind.
Status Deployment::remove_empty_folders(const QSet<QString> &made_by_mods, const QSet<QString> &unneeded)
{
    QSet<QString> candidates = unneeded;
    for (QString folder : qAsConst(emptied_))
        for (; made_by_mods.contains(folder) && !candidates.contains(folder);
             folder = folder.left(std::max(0, int(folder.lastIndexOf(QLatin1Char('/'))))))
            candidates.insert(folder);
    QStringList deepest_first(candidates.begin(), candidates.end());
    std::sort(deepest_first.begin(), deepest_first.end(), [](const QString &a, const QString &b) {
        return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/'));
    });
    for (const QString &folder : deepest_first)
        if (const auto gone = tree_.remove_folder_if_empty(folder); !gone)
            return gone;
    return success();
}

// The folders of made_by_mods that hold no path that should stand: no winner's
// file and no file from before any mod.
QSet<QString> unneeded_folders(const QSet<QString> &made_by_mods, const QHash<QString, const Manifest *> &winners,
                               const QHash<QString, bool> &had_original)
{
    QSet<QString> unneeded = made_by_mods;
    const auto keep_folders_of = [&](QString path) {
        for (int slash = path.lastIndexOf(QLatin1Char('/')); slash > 0 && !unneeded.isEmpty();
             slash = path.lastIndexOf(QLatin1Char('/'))) {
            path.truncate(slash);
            unneeded.remove(path);
        }
    };
    for (auto path = winners.cbegin(); path != winners.cend() && !unneeded.isEmpty(); ++path)
        keep_folders_of(path.key());
    for (auto path = had_original.cbegin(); path != had_original.cend() && !unneeded.isEmpty(); ++path)
        if (path.value())
            keep_folders_of(path.key());
    return unneeded;
}

} // namespace

bool still_placed(const PlacedFile &placed, const TreeEntry &entry, const QString &path, GameTree &tree)
{
    if (entry.kind != TreeEntry::File || entry.device != placed.device || entry.inode != placed.inode
        || entry.size != placed.size)
        return false;
    if (entry.modified_ns == placed.modified_ns)
        return true;
    if (!is_data_plugin(path))
        return false;
    if (!placed.crc32)
        return true; // recorded before plugins kept their CRC-32
    const auto crc = tree.crc32_of(path);
    return crc && crc.value() == *placed.crc32;
}

PlacedFile placed_as(const QString &id, const TreeEntry &entry, const QString &path, GameTree &tree)
{
    PlacedFile placed{id, entry.device, entry.inode, entry.size, entry.modified_ns, false, std::nullopt};
    if (is_data_plugin(path))
        if (const auto crc = tree.crc32_of(path))
            placed.crc32 = crc.value();
    return placed;
}

bool is_data_plugin(const QString &path)
{
    const int slash = path.indexOf(QLatin1Char('/'));
    return slash == 4 && path.lastIndexOf(QLatin1Char('/')) == slash
        && path.startsWith(QLatin1String("Data/"), Qt::CaseInsensitive)
        && (path.endsWith(QLatin1String(".esp"), Qt::CaseInsensitive)
            || path.endsWith(QLatin1String(".esm"), Qt::CaseInsensitive));
}

Result<DeployReport> deploy(GameTree &tree, const std::vector<const Manifest *> &kept_mods,
                            const std::vector<OrderedMod> &order, PlacedFiles &placed,
                            const SwitchProgress &progress)
{
    QHash<QString, const Manifest *> winners;
    for (const OrderedMod &mod : order)
        if (mod.enabled)
            for (const ManifestFile &file : mod.manifest->files)
                winners.insert(file.path, mod.manifest);
    // The oldest installation that wrote a path holds in its backup what stood there before.
    QHash<QString, const Manifest *> first_writers;
    QHash<QString, bool> had_original;
    QSet<QString> made_by_mods;
    for (const Manifest *mod : kept_mods) {
        for (const ManifestFile &file : mod->files)
            if (!first_writers.contains(file.path)) {
                first_writers.insert(file.path, mod);
                had_original.insert(file.path, file.replaced);
            }
        for (const QString &folder : mod->folders)
            made_by_mods.insert(folder);
    }

    std::vector<Change> changes;
    const auto consider = [&](const QString &path) {
        Wanted wanted;
        if (const Manifest *winner = winners.value(path)) {
            wanted = {true, winner->id, kept_path(winner->id, path)};
        } else if (had_original.value(path)) {
            const QString &first = first_writers.value(path)->id;
            wanted = {true, QString(), backup_path(first, path)};
        }
        const auto current = placed.constFind(path);
        if (current == placed.constEnd() ? !wanted.exists || wanted.id.isEmpty()
                                         : wanted.exists && current->id == wanted.id && !current->changed)
            return;
        changes.push_back({path, std::move(wanted)});
    };
    for (auto path = first_writers.cbegin(); path != first_writers.cend(); ++path)
        consider(path.key());
    // A file from before any mod that no kept mod writes any more is the
    // game's own again: it stays where it is, and is no longer looked after.
    for (auto path = placed.begin(); path != placed.end();) {
        if (!first_writers.contains(path.key()) && path->id.isEmpty()) {
            path = placed.erase(path);
            continue;
        }
        if (!first_writers.contains(path.key()))
            consider(path.key());
        ++path;
    }
    // Paths in order, so folders are made and emptied one after the other.
    std::sort(changes.begin(), changes.end(), [](const Change &a, const Change &b) { return a.path < b.path; });

    DeployReport report;
    Deployment deployment(tree, placed, report);
    const qint64 total = qint64(changes.size());
    for (qint64 done = 0; done < total; ++done) {
        if (progress.stop_requested()) {
            const Status emptied = deployment.remove_empty_folders(made_by_mods, unneeded_folders(made_by_mods, winners, had_original));
            if (!emptied)
                return emptied.failure();
            return cancelled_by_user();
        }
        const Change &change = changes[std::size_t(done)];
        const Status applied = deployment.apply(change);
        if (!applied)
            return applied.failure();
        if (done % 64 == 0)
            progress.tell(done, total);
    }
    progress.tell(total, total);
    const Status emptied = deployment.remove_empty_folders(made_by_mods, unneeded_folders(made_by_mods, winners, had_original));
    if (!emptied)
        return emptied.failure();
    return report;
}

} // namespace ozmarel
