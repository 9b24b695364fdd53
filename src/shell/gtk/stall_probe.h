#pragma once
// A measure for the benchmarks (bench/stall), off unless PLENORA_STALL_PROBE names a file: then a tick
// on the main loop notes each time it came late, i.e. how long the loop was kept from its other work
// (the tray, the hotkey, window events). Only the benchmarks set the variable.

namespace shell::gtk {

// Starts the probe when the variable is set (main thread, once).
void start_stall_probe();

}  // namespace shell::gtk
