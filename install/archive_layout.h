#pragma once

#include "archive/extract.h"
#include "core/result.h"

#include <QString>
#include <QStringList>

namespace ozmarel {

// Where an archive's files go in the game folder: into Data from the folder
// that holds the mod's files, wherever the archive keeps it, and script
// extenders' .exe and .dll files beside the game itself.
struct InstallLayout {
    QList<ExtractionTarget> targets; // the Data folder, then the game folder
    EntryPlacement placement;
    QString notice; // how the layout differs from the archive's own; empty when it does not
    QStringList documents_left_out; // readme files, documents and pictures not installed, by archive path
};

// Names as the layout rules read them: a folder entry ends with "/".
QStringList layout_names(const QList<ArchiveEntry> &entries);

// The layout for entries of an archive installed into game_folder. With
// keep_documents, the documents and pictures under the mod's folder are
// installed too (DataRoot::keep_documents).
InstallLayout archive_layout(const QList<ArchiveEntry> &entries, const QString &game_folder,
                             bool keep_documents = false);

// How many files (not folders) of entries the layout puts somewhere.
int files_installed(const InstallLayout &layout, const QList<ArchiveEntry> &entries);

} // namespace ozmarel
