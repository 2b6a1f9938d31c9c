#pragma once

#include "mods/progress.h"
#include "settings/result.h"

#include <QString>
#include <QStringList>

#include <functional>

// member_started is called as each member starts, with its decoded name; lets the
// caller keep the window painted during a long extraction. progress hears the
// bytes written of all the archive's members and may stop the extraction: the
// member being written is then removed, those before it stay.
struct ExtractHooks {
    std::function<void(const QString &member_name)> member_started;
    ProgressHooks progress;
};

// Extracts every member of the ZIP archive at archive_path into data_dir, one at a
// time in central-directory order. Folders above a target, data_dir included,
// are created only when a member needs them. Before the first write, every name
// must fit the file system and the declared sizes the free space of data_dir's
// disk; otherwise nothing is written. On a later failure the members written
// before the failing one stay; the failing one leaves nothing behind.
Status extract_archive(const QString &archive_path, const QString &data_dir,
                       const ExtractHooks &hooks = {});

// The path components a member name maps to under the Data folder: split at "/",
// with empty, "." and ".." components dropped. A backslash is part of a name.
QStringList member_path_components(const QString &member_name);
