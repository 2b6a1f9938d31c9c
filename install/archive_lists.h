#pragma once

#include "core/result.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace ozmarel {

class GameTree;

// The file lists of the archives (BSA) in Data, read when asked for and kept
// in "<game>/.ozmarel/archive-lists" by each archive's size and modification
// time: an archive that is the same as when its list was kept is not read
// again. The file starts with a JSON line giving its format, {"format": 1};
// then, for each archive, a JSON line {"archive": NAME, "size": BYTES,
// "modified_ns": TIME, "files": COUNT} followed by its COUNT names, one a
// line, as the archive stores them. It is written whole beside itself and
// renamed into place, so a reader sees the old file or the new one.
class ArchiveLists {
public:
    // Reads the kept lists, if any; a file that cannot be read is as none.
    explicit ArchiveLists(GameTree &tree);

    // The names in Data/archive ("textures\\x.dds", as stored), from the kept
    // list when the archive's size and time are those kept, else read from it.
    Result<QStringList> files_of(const QString &archive);

    // Writes the kept lists when a list was read anew or an archive went. Kept
    // are the lists asked for and those of the other archives still in Data.
    Status save();

    // Where the lists are kept, relative to the game folder.
    static QString path();

private:
    struct Kept {
        qint64 size = -1;
        qint64 modified_ns = 0;
        QStringList files;
        bool asked = false;
    };
    void read_kept();

    GameTree &tree_;
    QHash<QString, Kept> kept_; // by archive name, as spelled in Data
    bool changed_ = false;
};

} // namespace ozmarel
