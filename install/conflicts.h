#pragma once

#include "install/archive_conflicts.h"
#include "install/deploy.h"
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
    // With the archives the game loads counted (conflict_counts_now):
    int archived = 0;             // files inside its own archives
    int archived_replaced = 0;    // of those, the ones a later archive or a loose file replaces
    int replaces_archived = 0;    // its loose files that replace a file inside an archive
    int hidden_by_archives = 0;   // its loose files an archive's copy hides: archive invalidation is off

    // How many of its files, loose or archived, the game takes from elsewhere.
    int lost() const { return overwritten_by_later + archived_replaced + hidden_by_archives; }
};

ConflictCounts conflict_counts(const WriterIndex &index, const std::vector<Manifest> &manifests,
                               std::size_t installation);

// Who has each file of the game folder now, in the order that decides who
// wins it: first the installations that do not keep their files, oldest
// first (their files stand as they wrote them, under whatever a switch puts
// in place), then the switched-on mods that keep theirs, in the list's order.
// The last one wins. Paths are compared without regard to case, as the game
// finds them. The manifests must outlive it.
class FileHolders {
public:
    FileHolders(const std::vector<Manifest> &manifests, const std::vector<OrderedMod> &order);

    // The mods that have path now, the one that wins it last; empty when none has.
    const std::vector<const Manifest *> &holders(const QString &path) const;
    // The mod whose file stands at path now, or none.
    const Manifest *winner(const QString &path) const;
    // Whether the file that stood at path before any mod wrote it waits in a backup.
    bool has_original(const QString &path) const;
    // Whether manifest's files count now: it is switched on, or cannot be switched off.
    bool counts(const Manifest &manifest) const;
    // Every path a mod has now, folded.
    QList<QString> paths() const { return holders_.keys(); }

private:
    QHash<QString, std::vector<const Manifest *>> holders_;
    QSet<QString> originals_;
    QSet<const Manifest *> on_;
};

// How paths are compared: without regard to case, as the game finds files.
QString conflict_key(const QString &path);

// The counts of the mod of manifest, as the holders and the archives the game
// loads stand now. A mod that is switched off counts its files and nothing else.
ConflictCounts conflict_counts_now(const FileHolders &holders, const ArchiveFiles &archives,
                                   const Manifest &manifest);

// The tooltip of a line: how many of the mod's files a later mod overwrote, and
// how many earlier files it overwrote; then, where there are any, what its
// archives lost and its loose files replaced or lost to archives.
QString conflict_summary(const ConflictCounts &counts);

} // namespace ozmarel
