#include "install/conflicts.h"

#include <algorithm>

namespace ozmarel {

namespace {

QString files_text(int count)
{
    return count == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(count);
}

} // namespace

QString conflict_key(const QString &path)
{
    return path.toLower();
}

WriterIndex::WriterIndex(const std::vector<Manifest> &manifests) : manifests_(manifests)
{
    for (std::size_t i = 0; i < manifests.size(); ++i)
        for (const ManifestFile &file : manifests[i].files)
            writers_[file.path].push_back(i);
}

std::optional<std::size_t> WriterIndex::next_writer(std::size_t installation, const QString &path) const
{
    const auto found = writers_.constFind(path);
    if (found == writers_.constEnd())
        return std::nullopt;
    const auto after = std::upper_bound(found->begin(), found->end(), installation);
    if (after == found->end())
        return std::nullopt;
    return *after;
}

std::optional<std::size_t> WriterIndex::last_writer(std::size_t installation, const QString &path) const
{
    const auto found = writers_.constFind(path);
    if (found == writers_.constEnd() || found->empty() || found->back() <= installation)
        return std::nullopt;
    return found->back();
}

QHash<QString, std::size_t> WriterIndex::first_writers_inside(std::size_t installation,
                                                              const QStringList &folders) const
{
    QHash<QString, std::size_t> writers;
    if (folders.isEmpty())
        return writers;
    const QSet<QString> wanted(folders.begin(), folders.end());
    for (std::size_t later = installation + 1; later < manifests_.size(); ++later)
        for (const ManifestFile &file : manifests_[later].files)
            for (int slash = file.path.indexOf(QLatin1Char('/')); slash > 0;
                 slash = file.path.indexOf(QLatin1Char('/'), slash + 1)) {
                const QString folder = file.path.left(slash);
                if (wanted.contains(folder) && !writers.contains(folder))
                    writers.insert(folder, later);
            }
    return writers;
}

ConflictCounts conflict_counts(const WriterIndex &index, const std::vector<Manifest> &manifests,
                               std::size_t installation)
{
    ConflictCounts counts;
    for (const ManifestFile &file : manifests[installation].files) {
        ++counts.files;
        if (index.next_writer(installation, file.path))
            ++counts.overwritten_by_later;
        if (file.replaced)
            ++counts.overwrote_earlier;
    }
    return counts;
}

FileHolders::FileHolders(const std::vector<Manifest> &manifests, const std::vector<OrderedMod> &order)
{
    for (const Manifest &manifest : manifests)
        for (const ManifestFile &file : manifest.files) {
            const QString path = conflict_key(file.path);
            // The oldest installation that wrote a path tells what stood there before any mod.
            if (file.replaced && !holders_.contains(path) && !originals_.contains(path))
                originals_.insert(path);
            if (!manifest.kept) {
                holders_[path].push_back(&manifest);
                on_.insert(&manifest);
            } else if (!holders_.contains(path)) {
                holders_[path]; // seen: a later installation's replaced file is no original
            }
        }
    for (const OrderedMod &mod : order) {
        if (!mod.enabled)
            continue;
        on_.insert(mod.manifest);
        for (const ManifestFile &file : mod.manifest->files)
            holders_[conflict_key(file.path)].push_back(mod.manifest);
    }
}

const std::vector<const Manifest *> &FileHolders::holders(const QString &path) const
{
    static const std::vector<const Manifest *> none;
    const auto found = holders_.constFind(conflict_key(path));
    return found == holders_.constEnd() ? none : *found;
}

const Manifest *FileHolders::winner(const QString &path) const
{
    const auto &have = holders(path);
    return have.empty() ? nullptr : have.back();
}

bool FileHolders::has_original(const QString &path) const
{
    return originals_.contains(conflict_key(path));
}

bool FileHolders::counts(const Manifest &manifest) const
{
    return on_.contains(&manifest);
}

ConflictCounts conflict_counts_now(const FileHolders &holders, const ArchiveFiles &archives,
                                   const Manifest &manifest)
{
    ConflictCounts counts;
    const bool on = holders.counts(manifest);
    for (const ManifestFile &file : manifest.files) {
        ++counts.files;
        if (!on)
            continue;
        const auto &have = holders.holders(file.path);
        if (!have.empty() && have.back() != &manifest)
            ++counts.overwritten_by_later;
        if ((!have.empty() && have.front() != &manifest) || holders.has_original(file.path))
            ++counts.overwrote_earlier;
        // Between its loose file and the archives, where its file is the loose one that counts.
        if (!have.empty() && have.back() == &manifest && !archives.holding(file.path).empty())
            ++(archives.invalidation() ? counts.replaces_archived : counts.hidden_by_archives);
    }
    for (int index = 0; index < int(archives.archives().size()); ++index) {
        const LoadedArchive &archive = archives.archives()[std::size_t(index)];
        if (archive.owner != &manifest)
            continue;
        for (const QString &stored : archive.files) {
            const QString path = data_path_of_archived(stored);
            ++counts.archived;
            const auto &holding = archives.holding(path);
            if ((!holding.empty() && holding.back() != index) || (archives.invalidation() && holders.winner(path)))
                ++counts.archived_replaced;
        }
    }
    return counts;
}

QString conflict_summary(const ConflictCounts &counts)
{
    QString text = QStringLiteral("Later mods overwrote %1 of its %2; it overwrote %3 that stood there before it.")
                       .arg(counts.overwritten_by_later)
                       .arg(files_text(counts.files))
                       .arg(files_text(counts.overwrote_earlier));
    if (counts.archived > 0)
        text += QStringLiteral(" Later archives and loose files replace %1 of the %2 in its archives.")
                    .arg(counts.archived_replaced)
                    .arg(files_text(counts.archived));
    if (counts.replaces_archived > 0)
        text += QStringLiteral(" Its loose files replace %1 inside archives.").arg(files_text(counts.replaces_archived));
    if (counts.hidden_by_archives > 0)
        text += QStringLiteral(" Archive invalidation is off, so the game shows the archives' copies of %1 of its "
                               "loose files: turn it on on the Game tab.")
                    .arg(counts.hidden_by_archives);
    return text;
}

} // namespace ozmarel
