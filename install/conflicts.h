#pragma once

#include "install/manifest.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace ozmarel {

// Which installations wrote each path, in installation order: who overwrote
// whose files. Indices are into the manifests it was made from (oldest first),
// which must outlive it.
class WriterIndex {
public:
    explicit WriterIndex(const std::vector<Manifest> &manifests);

    // The first installation after installation that wrote path: the one whose
    // backup holds installation's file.
    std::optional<std::size_t> next_writer(std::size_t installation, const QString &path) const;
    // The last installation after installation that wrote path: the one whose
    // file stands there now.
    std::optional<std::size_t> last_writer(std::size_t installation, const QString &path) const;
    // For each of folders, the first installation after installation that
    // wrote a file inside it; folders no later installation wrote into are absent.
    QHash<QString, std::size_t> first_writers_inside(std::size_t installation, const QStringList &folders) const;

private:
    const std::vector<Manifest> &manifests_;
    QHash<QString, std::vector<std::size_t>> writers_;
};

struct ConflictCounts {
    int files = 0;
    int overwritten_by_later = 0; // of its files, those a later installation wrote again
    int overwrote_earlier = 0;    // files that stood there before it and wait in its backup
};

ConflictCounts conflict_counts(const WriterIndex &index, const std::vector<Manifest> &manifests,
                               std::size_t installation);

// The tooltip of a line: how many of the mod's files a later mod overwrote, and
// how many earlier files it overwrote.
QString conflict_summary(const ConflictCounts &counts);

} // namespace ozmarel
