/*
 * Turns GDK's monitor reports into the framework's Monitor records in physical pixels by
 * multiplying GDK's logical rectangles by each monitor's scale factor. monitor_record converts one
 * monitor, and the other functions choose which ones to convert: the primary (or the first when
 * none is named), all of them, or the one at a point. monitor_at goes the other way, dividing a
 * physical point by a scale so that GDK can be asked in logical coordinates.
 */
#include "shell/gtk/monitors.h"

#include <algorithm>

namespace shell::gtk {
namespace {

Rect scaled(const GdkRectangle& r, int scale) {
    // The origin is scaled as well as the extent: a logical 1920x1080 at (1920, 0) with scale 2
    // becomes 3840x2160 at (3840, 0).
    return Rect{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
}

}  // namespace

Monitor monitor_record(GdkMonitor* monitor) {
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry, work;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    Monitor m;
    // When GDK reports no model, the name is left unset.
    if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
    m.rect = scaled(geometry, scale);
    m.work_area = scaled(work, scale);
    m.scale_factor = scale;
    return m;
}

std::optional<Monitor> primary_monitor_of(GdkDisplay* display) {
    if (!display) return std::nullopt;
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    // X servers without RandR's primary output (Xvfb) name none: the first one stands in.
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    if (!m) return std::nullopt;
    return monitor_record(m);
}

std::vector<Monitor> monitors_of(GdkDisplay* display) {
    std::vector<Monitor> out;
    if (!display) return out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        // A null monitor is skipped, so the result can be shorter than the reported count.
        if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(monitor_record(m));
    }
    return out;
}

std::optional<Monitor> monitor_at(GdkDisplay* display, int x, int y) {
    if (!display) return std::nullopt;
    // GDK takes logical coordinates; every monitor of an X screen shares one scale.
    int scale = 1;
    if (GdkMonitor* first =
            gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr) {
        // std::max keeps a zero scale from dividing below; a physical point (3000, 500) at scale 2
        // asks GDK about (1500, 250), with integer division truncating.
        scale = std::max(1, gdk_monitor_get_scale_factor(first));
    }
    GdkMonitor* m = gdk_display_get_monitor_at_point(display, x / scale, y / scale);
    if (!m) return std::nullopt;
    return monitor_record(m);
}

}  // namespace shell::gtk
