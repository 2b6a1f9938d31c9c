#pragma once

#include <zip.h>

namespace ozmarel {

// A libzip source reading the open file descriptor with pread. libzip's own
// file source reads through stdio, which seeks before nearly every read: three
// system calls per member that this one does without. Takes the descriptor
// over and closes it when freed, or at once when the source cannot be made
// (then nothing, with error set).
zip_source_t *file_source(int descriptor, zip_error_t *error);

} // namespace ozmarel
