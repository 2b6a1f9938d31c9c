#pragma once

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
    explicit CaseMatcher(const QString &root);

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

} // namespace ozmarel
