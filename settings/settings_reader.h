#pragma once

#include "settings/mod_record.h"
#include "core/result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <vector>

namespace ozmarel {

// A settings file's text as read in one pass. Each entry of "mods" becomes a
// record as soon as it has been read, so a long list is never held twice.
struct SettingsText {
    bool is_object = false;
    bool has_mods = false;
    bool mods_is_list = false;
    std::vector<ModRecord> mods;
    std::optional<std::size_t> first_unusable_entry; // counted from 0
    std::optional<nlohmann::ordered_json> fnv_path;
    // Reading stopped at the first list or object nested deeper than allowed;
    // nothing else here is then complete.
    bool nests_too_deep = false;
};

// Parses the whole text as JSON; a repeated top-level member counts with its
// last value, as in a parsed object. A failure carries the parser's own
// description of the syntax error. Lists and objects deeper than
// deepest_nesting (the top level counts 1) stop the reading before they are built.
Result<SettingsText> read_settings_text(const char *begin, const char *end, int deepest_nesting);

// The same for the open file descriptor, read from where it stands to its end
// through one small buffer: a settings file read whole first would take its
// size in fresh memory, and on a virtual machine each fresh page can cost more
// than parsing it. size is what the file is expected to hold. A read that fails
// sets read_error to its errno and ends the text there.
Result<SettingsText> read_settings_text(int descriptor, std::size_t size, int deepest_nesting, int *read_error);

} // namespace ozmarel
