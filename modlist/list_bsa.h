#pragma once

#include "core/result.h"
#include "modlist/modlist_document.h"

#include <QHash>
#include <QString>

namespace ozmarel {

// A list's CreateBSA: the archive built from the files other directives
// staged under TEMP_BSA_FILES/<TempID>/, with the list's archive and file
// flags and each file's compression as the list says (zlib, as New Vegas
// reads it), then read back and every member checked against the hash of
// the file that was staged for it. The archive is written beside target and
// renamed into place only once it passed.
struct StagedFile {
    QString path;  // where it stands on disk
    quint64 hash = 0;
};

// staged: the files staged for this archive, by their path inside it in
// lower case with '/' ("textures/a.dds").
Status build_list_bsa(const Directive &directive, const QHash<QString, StagedFile> &staged, const QString &target);

// Whether the archive at path holds exactly the files staged for it, by their
// hashes: a BSA built before a kill is kept rather than built again.
Status check_list_bsa(const Directive &directive, const QHash<QString, StagedFile> &staged, const QString &path);

// The key build_list_bsa() looks a member up by.
QString staged_key(const QString &path_in_archive);

} // namespace ozmarel
