/*
 * Walks each path down a tree of folder records that fills as it goes, from disk for a folder that
 * stood there and from the paths themselves for one a member named first. resolve() drives the
 * walk: read() loads a record on its first visit, and folder_inside() links an entry to the record
 * of its folder. The tree lasts between calls, so the order of the calls decides which spelling
 * later paths get.
 */
#include "archive/case_match.h"

#include <QDir>

namespace ozmarel {

CaseMatcher::CaseMatcher(const QString &root) : root_(QDir::cleanPath(root))
{
    // Record 0 starts unread, so the root is listed by the first resolve() with a component, not
    // here.
    folders_.emplace_back();
}

QStringList CaseMatcher::resolve(const QStringList &components)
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
        // The last component gets no record, so a plain file name never costs a listing. The path
        // grows by the spelling found, since Linux lists a folder only under its exact name.
        if (i + 1 < components.size()) {
            at = folder_inside(entry.value());
            path += QLatin1Char('/') + entry->spelling;
        }
    }
    return spelt;
}

void CaseMatcher::read(Folder &folder, const QString &path)
{
    folder.read = true;
    ++folders_read_;
    const QStringList names =
        QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString &name : names) {
        const QString folded = name.toCaseFolded();
        const auto known = folder.entries.find(folded);
        // The listing comes unsorted, so this comparison makes the choice independent of disk
        // order.
        if (known == folder.entries.end())
            folder.entries.insert(folded, Entry{name, -1, true});
        else if (name < known->spelling)
            known->spelling = name;
    }
}

// The folder an entry stands for, made known on the first member that goes
// inside it. One the matcher named itself is new, so known to be empty.
int CaseMatcher::folder_inside(Entry &entry)
{
    if (entry.folder < 0) {
        entry.folder = int(folders_.size());
        folders_.emplace_back();
        folders_.back().read = !entry.on_disk;
    }
    return entry.folder;
}

} // namespace ozmarel
