#pragma once

#include <cstdlib>

namespace ozmarel {

// With TZ unset, the C library looks at /etc/localtime again (a stat) on every
// conversion of a time, and libzip converts the time of each member it is asked
// about: two system calls per member of an archive. Naming that same file in TZ
// makes the library read it once. A TZ the user set stays as it is. Call it
// first thing in main, before any thread starts: it changes the environment.
inline void read_time_zone_once()
{
    ::setenv("TZ", ":/etc/localtime", 0);
}

} // namespace ozmarel
