#pragma once

#include "core/result.h"
#include "modlist/modlist_file.h"

#include <QHash>
#include <QString>

#include <functional>

namespace ozmarel {

// Builds a list's files into a setup folder, as the list's To paths name
// them: files out of archives (and archives inside archives, BSAs among
// them), files patched with the list's Octodiff deltas, inline files, inline
// text with its placeholders mapped to our folders, and the BSAs made of
// staged files. Each file is written beside its place, checked against the
// list's hash (a patch's source first against its own) and only then renamed
// into place, so a kill leaves only whole, checked files. A file already in
// place with the list's size and hash is kept, so building again after a kill
// goes on where it was.
struct BuildPlaces {
    QString setup;            // the folder the list's paths are relative to
    QString game_folder;      // what the game-path placeholders name
    QString downloads_folder; // what the downloads placeholders name
};

struct BuildHooks {
    std::function<void(const QString &line)> progress; // one line per archive, then per step
};

struct BuildReport {
    int built = 0; // files written
    int kept = 0;  // files found in place already
};

// archives: the file of each archive the list names, by its hash (found by
// the plan in the downloads folder, or the game's own file).
Result<BuildReport> build_modlist(const ModlistFile &list, const QHash<quint64, QString> &archives,
                                  const BuildPlaces &places, const BuildHooks &hooks);

// The placeholders of a RemappedInlineFile replaced by places' folders, as
// Windows programs under Proton see them (Z: and backslashes).
QByteArray remap_placeholders(const QByteArray &text, const BuildPlaces &places);

} // namespace ozmarel
