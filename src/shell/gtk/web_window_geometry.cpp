// Where a window is and how large, in physical pixels: GDK works in logical pixels (divided by the
// window's scale), the framework's API in physical ones.
#include <X11/Xatom.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <optional>

#include "shell/gtk/monitors.h"
#include "shell/gtk/web_window.h"

namespace shell::gtk {
namespace {
Error gone() { return fail("window is destroyed"); }
}  // namespace

Result<std::pair<int, int>> WebWindow::outer_position() {
    if (!window_) return gone();
    if (!gtk_widget_get_visible(window_) && hidden_at_) return *hidden_at_;
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk) return fail("window is not realised");
    GdkRectangle r;
    gdk_window_get_frame_extents(gdk, &r);
    return std::pair{r.x * scale(), r.y * scale()};
}

Result<std::pair<int, int>> WebWindow::outer_size() {
    if (!window_) return gone();
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk) return fail("window is not realised");
    GdkRectangle r;
    gdk_window_get_frame_extents(gdk, &r);
    return std::pair{r.width * scale(), r.height * scale()};
}

Result<std::pair<int, int>> WebWindow::inner_size() {
    if (!window_) return gone();
    int w = 0, h = 0;
    gtk_window_get_size(gtk_window(), &w, &h);
    return std::pair{w * scale(), h * scale()};
}

std::pair<int, int> WebWindow::inner_position() const {
    GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
    int x = 0, y = 0;
    if (gdk) gdk_window_get_origin(gdk, &x, &y);
    return {x * scale(), y * scale()};
}

Result<void> WebWindow::set_position(int x, int y) {
    if (!window_) return gone();
    if (!gtk_widget_get_visible(window_) && hidden_at_) hidden_at_ = std::pair{x, y};
    gtk_window_move(gtk_window(), x / scale(), y / scale());
    return {};
}

Result<void> WebWindow::set_size(int width, int height) {
    if (!window_) return gone();
    if (width <= 0 || height <= 0) return fail("invalid window size");
    gtk_window_resize(gtk_window(), std::max(1, width / scale()), std::max(1, height / scale()));
    asked_size_ = std::pair{width, height};
    return {};
}

namespace {

// The window manager's frame around the window (left + right, top + bottom) as it announces it; none when
// it does not. It does not change with the window's size, so it holds while a resize is under way.
std::optional<std::pair<int, int>> announced_frame(GdkWindow* gdk) {
    if (!GDK_IS_X11_WINDOW(gdk)) return std::nullopt;
    Display* x = GDK_WINDOW_XDISPLAY(gdk);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, rest = 0;
    unsigned char* data = nullptr;
    const Atom extents =
        gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(gdk), "_NET_FRAME_EXTENTS");
    gdk_x11_display_error_trap_push(gdk_window_get_display(gdk));
    const int status = XGetWindowProperty(x, GDK_WINDOW_XID(gdk), extents, 0, 4, False, XA_CARDINAL, &type,
                                          &format, &count, &rest, &data);
    gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gdk));
    std::optional<std::pair<int, int>> frame;
    if (status == Success && type == XA_CARDINAL && format == 32 && count == 4) {
        const auto* v = reinterpret_cast<const long*>(data);  // left, right, top, bottom
        frame = std::pair{static_cast<int>(v[0] + v[1]), static_cast<int>(v[2] + v[3])};
    }
    if (data) XFree(data);
    return frame;
}

}  // namespace

std::pair<int, int> WebWindow::frame_size() const {
    GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
    if (!gdk) return {0, 0};
    // The difference below mixes the X server's frame with GDK's last known size of the window, which
    // lags behind while a resize is under way: a resize asked for just before reads as a frame.
    if (auto frame = announced_frame(gdk)) return {frame->first * scale(), frame->second * scale()};
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    const int w = gdk_window_get_width(gdk), h = gdk_window_get_height(gdk);
    return {std::max(0, frame.width - w) * scale(), std::max(0, frame.height - h) * scale()};
}

std::pair<int, int> WebWindow::expected_outer_size() {
    auto [frame_w, frame_h] = frame_size();
    if (asked_size_) return {asked_size_->first + frame_w, asked_size_->second + frame_h};
    auto outer = outer_size();
    return outer ? outer.value() : std::pair{0, 0};
}

Result<double> WebWindow::scale_factor() {
    if (!window_) return gone();
    return static_cast<double>(scale());
}

Result<std::optional<Monitor>> WebWindow::current_monitor() {
    if (!window_) return gone();
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk) return std::optional<Monitor>();
    GdkMonitor* m = gdk_display_get_monitor_at_window(gtk_widget_get_display(window_), gdk);
    if (!m) return std::optional<Monitor>();
    return std::optional<Monitor>(monitor_record(m));
}

}  // namespace shell::gtk
