#pragma once

namespace ozmarel {

// The program's process-wide choices: the user's locale, the time zone read
// once, and the heap's growth. Every main calls it first thing, before
// any thread starts and before the Qt application object is made: the program,
// ozmarel-bench, the probes, the fuzz targets and the test runners, so the
// tests run what ships.
void apply_process_setup();

} // namespace ozmarel
