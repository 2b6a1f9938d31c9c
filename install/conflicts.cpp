#include "install/conflicts.h"

#include <algorithm>

namespace ozmarel {

namespace {

QString files_text(int count)
{
    return count == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(count);
}

} // namespace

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

QString conflict_summary(const ConflictCounts &counts)
{
    return QStringLiteral("Later mods overwrote %1 of its %2; it overwrote %3 that stood there before it.")
        .arg(counts.overwritten_by_later)
        .arg(files_text(counts.files))
        .arg(files_text(counts.overwrote_earlier));
}

} // namespace ozmarel
