#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace ozmarel {

// Archive invalidation: the game prefers the files in its own archives (BSA)
// over loose files in Data unless Fallout.ini says otherwise. "On" is the
// standard method: in [Archive], bInvalidateOlderFiles=1, SInvalidationFile=
// (empty) and bUseArchives=1; SArchiveList starting with an invalidation
// archive of ours, which stands in Data; and the game's own archives dated
// before any loose file. Off gives all of it back as it was.

// The archive of ours that SArchiveList starts with while invalidation is on.
QString invalidation_archive_name();

// Its bytes: an archive of version 104 holding one folder with one empty file.
QByteArray invalidation_archive_bytes();

enum class Invalidation {
    Off,
    On,        // by our archive
    OnByOther, // by another mod manager's invalidation archive, first in the list
};

struct InvalidationState {
    Invalidation state = Invalidation::Off;
    QString archive; // the invalidation archive that makes it on
};

// The archives Fallout.ini's SArchiveList names, in its order; the game's
// default list when it names none.
QStringList archive_list_in(const QByteArray &ini);

// What Fallout.ini's text and the Data folder say, as the game would see it.
InvalidationState invalidation_in(const QByteArray &ini, const QString &data_folder);

// The same read from disk for the game folder; fails when there is no Fallout.ini.
Result<InvalidationState> read_invalidation(const QString &game_folder);

// Turns it on, keeping what it changes first. Gives back a note for the player
// when another manager's invalidation archive was left first in the list, else
// an empty text. Without Fallout.ini nothing is changed. After a failure on the
// way, what was done is undone.
Result<QString> turn_invalidation_on(const QString &game_folder);

// Gives back what turning it on changed: the keys' old values (or their
// absence) where nothing else changed them since, the old archive times, and
// our archive is deleted. When nothing else changed Fallout.ini meanwhile, it
// is byte for byte what it was before.
Status turn_invalidation_off(const QString &game_folder);

} // namespace ozmarel
