#pragma once

#include "core/paths.h"

#include <QDir>
#include <QHash>
#include <QString>
#include <QStringList>

#include <deque>

namespace ozmarel {

// Spells an archive member's path the way the game will find it. The game runs
// under Proton, which matches names without regard to case, so "Textures/a.dds"
// from an archive and an existing "Data/textures/" are one folder to it; on
// Linux they would be two. Each component of a member's path is matched without
// regard to case against what already stands under the root (the Data folder,
// or the game folder for the files that go there) and takes the spelling found
// there; a component found nowhere keeps the archive's spelling and from then on
// counts as standing there, so two members differing only in case go to the
// same file and the later one wins.
//
// Each folder is read once, when a member first reaches it, so an archive of
// 20,000 files costs about one listing per folder it touches. A folder the
// matcher itself named is never read: it does not exist yet. What changes on
// disk afterwards, other than by the extraction it serves, is not seen.
//
// When a folder holds several entries differing only in case, the first in
// sorted order (QString's <, by UTF-16 code unit) is taken, so "Textures" wins
// over "textures". A file and a folder match each other as well: the game could
// not tell them apart either, and the extraction reports the clash.
class CaseMatcher {
public:
    explicit CaseMatcher(const QString &root) : root_(QDir::cleanPath(root)) { folders_.emplace_back(); }

    // The spelling of components (a member's path below the root, one name per
    // component, without empty, "." or ".." ones) to write it under. Folders
    // unreadable or missing count as empty.
    QStringList resolve(const QStringList &components);

    // How many folders were read from disk so far.
    int folders_read() const { return folders_read_; }

private:
    struct Entry {
        QString spelling;
        int folder = -1;      // index in folders_, once a member went inside
        bool on_disk = false; // read from disk rather than named by a member
    };
    struct Folder {
        bool read = false;
        QHash<QString, Entry> entries; // by case-folded name
    };

    void read(Folder &folder, const QString &path);
    int folder_inside(Entry &entry);

    QString root_;
    std::deque<Folder> folders_; // [0] is the root; a deque keeps references valid
    int folders_read_ = 0;
};

inline QStringList CaseMatcher::resolve(const QStringList &components)
{
    QStringList spelt;
    spelt.reserve(components.size());
    QString path = root_;
    int at = 0;
    for (int i = 0; i < components.size(); ++i) {
        Folder &folder = folders_[std::size_t(at)];
        if (!folder.read)
            read(folder, path);
        const QString &component = components[i];
        auto entry = folder.entries.find(component.toCaseFolded());
        if (entry == folder.entries.end())
            entry = folder.entries.insert(component.toCaseFolded(), Entry{component, -1, false});
        spelt << entry->spelling;
        if (i + 1 < components.size()) {
            at = folder_inside(entry.value());
            path += QLatin1Char('/') + entry->spelling;
        }
    }
    return spelt;
}

inline void CaseMatcher::read(Folder &folder, const QString &path)
{
    folder.read = true;
    ++folders_read_;
    const QStringList names =
        QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString &name : names) {
        const QString folded = name.toCaseFolded();
        const auto known = folder.entries.find(folded);
        if (known == folder.entries.end())
            folder.entries.insert(folded, Entry{name, -1, true});
        else if (name < known->spelling)
            known->spelling = name;
    }
}

// The folder an entry stands for, made known on the first member that goes
// inside it. One the matcher named itself is new, so known to be empty.
inline int CaseMatcher::folder_inside(Entry &entry)
{
    if (entry.folder < 0) {
        entry.folder = int(folders_.size());
        folders_.emplace_back();
        folders_.back().read = !entry.on_disk;
    }
    return entry.folder;
}

// The path of relative ("Data/NVSE/Plugins", "/" between components) under
// root as the game under Proton finds it: each component spelt as the entry
// that stands there under any case, or as given where none does. What the
// game looks for in its folders and its prefix is looked up through here, so
// "Data/nvse/plugins" is the game's "Data/NVSE/Plugins".
inline QString case_matched_path(const QString &root, const QString &relative)
{
    const QStringList components = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (components.isEmpty())
        return root;
    return join_path(root, CaseMatcher(root).resolve(components).join(QLatin1Char('/')));
}

} // namespace ozmarel
