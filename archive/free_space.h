#pragma once

#include "core/result.h"

#include <QHash>
#include <QSet>
#include <QString>

namespace ozmarel {

// The space an archive's files will take on the disk, from the sizes its members
// declare. A file already standing where a member lands is replaced, so its size
// counts against what that member needs.
class SpaceNeeded {
public:
    void add_file(const QString &target, quint64 declared_size);
    quint64 bytes() const;

private:
    bool folder_exists(const QString &folder);

    quint64 declared_ = 0;
    quint64 replaced_ = 0;
    QSet<QString> seen_targets_;
    QHash<QString, bool> folders_; // whether each folder looked at stands
};

// a + b, stopping at the largest value instead of wrapping: hostile archives may
// declare sizes whose sum does not fit in 64 bits.
quint64 add_capped(quint64 a, quint64 b);

// Fails, naming both figures, when needed bytes do not fit in the free space of
// the file system data_dir is (or will be) on. When the free space cannot be
// learned the extraction goes ahead; the writes themselves still fail cleanly.
Status check_free_space(quint64 needed, const QString &archive_path, const QString &data_dir);

} // namespace ozmarel
