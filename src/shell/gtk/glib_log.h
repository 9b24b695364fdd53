#pragma once
// GLib messages of our own code (the log domain G_LOG_DOMAIN, "plenora") go to the runtime's log sink,
// which the program points at its log file. GLib's and GTK's own domains keep their handlers.
namespace shell::gtk {

// Installs the handler once per process; later calls do nothing. Any thread.
void forward_glib_log();

}  // namespace shell::gtk
