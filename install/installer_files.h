#pragma once

#include "archive/archive_reader.h"
#include "install/fomod/fomod_archive.h"

namespace ozmarel {

// The archive's entries read by name, each read opening the archive anew.
fomod::EntryReader archive_entry_reader(const QString &archive_path);

// The FOMOD installer's files at location (ModuleConfig.xml, info.xml and the
// images it names) read in one pass over the archive and kept in memory, each
// within the bound the installer sets for it: a solid archive is decoded from
// its start once, not once per file. The pass ends at the last of them. An
// entry it did not keep (a damaged one, an image beyond what it holds while
// ModuleConfig.xml is not yet read) is read by name when asked for. An
// archive told to stage (ListedArchive::stage_in) lands every member this pass
// passes, and is read by name from those files; a cancel through its hooks
// fails.
Result<fomod::EntryReader> read_installer_files(ListedArchive &archive, const fomod::FomodLocation &location);

} // namespace ozmarel
