#pragma once
// Monitors as GDK reports them, turned into the framework's records (physical pixels).
#include <gdk/gdk.h>

#include <optional>
#include <vector>

#include "shell/shell.h"

namespace shell::gtk {

Monitor monitor_record(GdkMonitor* monitor);
std::optional<Monitor> primary_monitor_of(GdkDisplay* display);
std::vector<Monitor> monitors_of(GdkDisplay* display);
// The monitor at a point given in physical pixels, or the nearest one.
std::optional<Monitor> monitor_at(GdkDisplay* display, int x, int y);

}  // namespace shell::gtk
