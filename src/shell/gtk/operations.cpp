/*
 * Answers the framework's built-in window, app and event operations through one table of handlers
 * keyed by operation name. run_builtin_operation finds the handler and bundles app, caller, target
 * and arguments into a Call. It runs the handler and turns the returned Result into exactly one
 * resolve or reject on the reply. Handlers check their JSON arguments with the *_arg helpers,
 * which fail with a text naming the key, and turn pairs, rectangles and Monitor records into JSON
 * objects. Size and position requests are kept inside a monitor's work area before they reach the
 * window.
 */
#include "shell/gtk/operations.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>

#include "shell/gtk/app.h"
#include "shell/gtk/monitors.h"
#include "shell/gtk/web_window.h"

namespace shell::gtk {
namespace {

// Holds references only: it is built on the stack for a single handler call and must not outlive
// it.
struct Call {
    GtkApp& app;
    WebWindow& caller;
    WebWindow& target;
    const Json& args;
};

using Op = std::function<Result<Json>(Call&)>;

Result<double> number_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    // A missing key, a value of another type, NaN and infinity all fail with the same message.
    if (it == args.end() || !it->is_number() || !std::isfinite(it->get<double>())) {
        return fail(std::string("invalid args: ") + key + " must be a number");
    }
    return it->get<double>();
}

Result<int> int_arg(const Json& args, const char* key) {
    auto v = number_arg(args, key);
    if (!v) return fail(v.error());
    // std::round rounds halves away from zero (10.5 gives 11, -10.5 gives -11), and the range
    // check then rejects a value such as 3e9 before the cast could overflow.
    double d = std::round(v.value());
    if (d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max()) {
        return fail(std::string("invalid args: ") + key + " is out of range");
    }
    return static_cast<int>(d);
}

Result<bool> bool_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_boolean())
        return fail(std::string("invalid args: ") + key + " must be a boolean");
    return it->get<bool>();
}

Result<std::string> string_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string())
        return fail(std::string("invalid args: ") + key + " must be a string");
    return it->get<std::string>();
}

// An operation that only acts answers JSON null when it succeeds, and its error text unchanged
// when it fails.
Result<Json> done(const Result<void>& r) {
    if (!r) return fail(r.error());
    return Json(nullptr);
}

Json position(std::pair<int, int> p) { return {{"x", p.first}, {"y", p.second}}; }
Json size(std::pair<int, int> s) { return {{"width", s.first}, {"height", s.second}}; }

Json rect_json(const Rect& r) {
    return {{"position", position({r.x, r.y})}, {"size", size({r.width, r.height})}};
}

Json monitor_json(const std::optional<Monitor>& m) {
    // No monitor answers JSON null rather than an error, and a monitor without a name gets a null
    // name.
    if (!m) return nullptr;
    Json out = rect_json(m->rect);
    out["name"] = m->name ? Json(*m->name) : Json(nullptr);
    out["workArea"] = rect_json(m->work_area);
    out["scaleFactor"] = m->scale_factor;
    return out;
}

GdkDisplay* display_of(WebWindow& w) { return gtk_widget_get_display(GTK_WIDGET(w.gtk_window())); }

// The page's own geometry requests stay inside a monitor's work area: a stored size from a larger screen
// (or a damaged one) would otherwise make a window the web process cannot paint (X caps it at 32767
// pixels, and the web process crashes drawing it), and a stored position a window no one can reach.
// Edge hiding moves the window with the framework's own calls, not through these operations.
std::optional<Rect> work_area_at(WebWindow& w, std::optional<std::pair<int, int>> point) {
    std::optional<Monitor> m;
    // A monitor found at the point comes first; otherwise the window's current monitor is used. A
    // failed lookup and a lookup that finds no monitor both end in nullopt, and then no clamping
    // is done.
    if (point) m = monitor_at(display_of(w), point->first, point->second);
    if (!m) {
        auto current = w.current_monitor();
        if (current && current.value()) m = current.value();
    }
    if (!m) return std::nullopt;
    return m->work_area;
}

int clamp_into(int start, int length, int area_start, int area_length) {
    // The largest start is the area's end minus the length. Start 1800 with length 400 in an area
    // from 0 of length 1920 gives 1520. A window longer than the area gets max(0, negative) = 0
    // and is pinned to the area's start.
    return std::clamp(start, area_start, area_start + std::max(0, area_length - length));
}

Result<Json> set_size_inside(WebWindow& w, int width, int height) {
    if (auto area = work_area_at(w, std::nullopt)) {
        // The request is the inner size: what a frame takes comes off the work area first.
        auto [frame_w, frame_h] = w.frame_size();
        // With a work area 1040 high and a frame 37 high, a height request of 2000 becomes 1003.
        // std::max(1, ...) keeps the size at least 1 when the frame is larger than the area.
        width = std::min(width, std::max(1, area->width - frame_w));
        height = std::min(height, std::max(1, area->height - frame_h));
    }
    return done(w.set_size(width, height));
}

Result<Json> set_position_inside(WebWindow& w, int x, int y) {
    auto [width, height] = w.expected_outer_size();
    // The monitor is chosen by the window's centre, so a window that straddles two screens is kept
    // inside the one holding most of it. Position (100, 100) with outer size 800x600 looks up the
    // point (500, 400).
    if (auto area = work_area_at(w, std::pair{x + width / 2, y + height / 2})) {
        x = clamp_into(x, width, area->x, area->width);
        y = clamp_into(y, height, area->y, area->height);
    }
    return done(w.set_position(x, y));
}

// Whether a compositing manager runs on the window's screen (it owns _NET_WM_CM_S<screen>): without one
// the X server shows a window's opacity property as nothing.
bool compositing(WebWindow& w) {
    GdkDisplay* display = display_of(w);
    // On non-X11 displays GDK's own answer is used.
    if (!GDK_IS_X11_DISPLAY(display))
        return gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(w.gtk_window())));
    Display* x = gdk_x11_display_get_xdisplay(display);
    const int screen = gdk_x11_screen_get_screen_number(gtk_widget_get_screen(GTK_WIDGET(w.gtk_window())));
    const std::string selection = "_NET_WM_CM_S" + std::to_string(screen);
    // An owner of 0 (None) means no compositing manager holds the selection.
    return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != 0;
}

template <class T>
Result<Json> value_of(Result<T> r, std::function<Json(const T&)> to_json) {
    // The failure's text is passed on unchanged; only a success goes through the converter.
    if (!r) return fail(r.error());
    return to_json(r.value());
}

const std::map<std::string, Op, std::less<>>& operations() {
    // The table is built once, on first use, and is shared by every window afterwards.
    static const std::map<std::string, Op, std::less<>> ops = {
        // --- window changes ---
        {"window:hide", [](Call& c) { return done(c.target.hide()); }},
        {"window:show", [](Call& c) { return done(c.target.show()); }},
        {"window:minimize", [](Call& c) { return done(c.target.minimize()); }},
        {"window:unminimize", [](Call& c) { return done(c.target.unminimize()); }},
        {"window:set-focus", [](Call& c) { return done(c.target.set_focus()); }},
        {"window:close", [](Call& c) { return done(c.target.close()); }},
        {"window:start-dragging", [](Call& c) { return done(c.target.start_dragging()); }},
        {"window:internal-toggle-maximize", [](Call& c) { return done(c.target.toggle_maximize()); }},
        {"window:toggle-maximize", [](Call& c) { return done(c.target.toggle_maximize()); }},
        {"window:set-size",
         [](Call& c) -> Result<Json> {
             // Width is checked before height, so when both are invalid the error names width.
             auto w = int_arg(c.args, "width");
             if (!w) return fail(w.error());
             auto h = int_arg(c.args, "height");
             if (!h) return fail(h.error());
             return set_size_inside(c.target, w.value(), h.value());
         }},
        {"window:set-position",
         [](Call& c) -> Result<Json> {
             auto x = int_arg(c.args, "x");
             if (!x) return fail(x.error());
             auto y = int_arg(c.args, "y");
             if (!y) return fail(y.error());
             return set_position_inside(c.target, x.value(), y.value());
         }},
        {"window:set-always-on-top",
         [](Call& c) -> Result<Json> {
             auto on = bool_arg(c.args, "value");
             if (!on) return fail(on.error());
             return done(c.target.set_always_on_top(on.value()));
         }},
        // --- window queries ---
        {"window:outer-position",
         [](Call& c) { return value_of<std::pair<int, int>>(c.target.outer_position(), position); }},
        {"window:outer-size",
         [](Call& c) { return value_of<std::pair<int, int>>(c.target.outer_size(), size); }},
        {"window:inner-size",
         [](Call& c) { return value_of<std::pair<int, int>>(c.target.inner_size(), size); }},
        {"window:inner-position",
         [](Call& c) -> Result<Json> { return position(c.target.inner_position()); }},
        {"window:scale-factor",
         [](Call& c) { return value_of<double>(c.target.scale_factor(), [](double d) { return Json(d); }); }},
        {"window:is-visible",
         [](Call& c) { return value_of<bool>(c.target.is_visible(), [](bool b) { return Json(b); }); }},
        {"window:is-focused", [](Call& c) -> Result<Json> { return Json(c.target.is_focused()); }},
        {"window:is-maximized",
         [](Call& c) -> Result<Json> { return Json(c.target.has_state(GDK_WINDOW_STATE_MAXIMIZED)); }},
        {"window:is-minimized",
         [](Call& c) -> Result<Json> { return Json(c.target.has_state(GDK_WINDOW_STATE_ICONIFIED)); }},
        {"window:is-fullscreen",
         [](Call& c) -> Result<Json> { return Json(c.target.has_state(GDK_WINDOW_STATE_FULLSCREEN)); }},
        {"window:is-always-on-top",
         [](Call& c) -> Result<Json> { return Json(c.target.has_state(GDK_WINDOW_STATE_ABOVE)); }},
        {"window:is-decorated",
         [](Call& c) -> Result<Json> {
             // The gboolean is cast to bool so that the JSON value is true or false rather than 1
             // or 0.
             return Json(static_cast<bool>(gtk_window_get_decorated(c.target.gtk_window())));
         }},
        {"window:is-resizable",
         [](Call& c) -> Result<Json> {
             return Json(static_cast<bool>(gtk_window_get_resizable(c.target.gtk_window())));
         }},
        {"window:is-closable",
         [](Call& c) -> Result<Json> {
             return Json(static_cast<bool>(gtk_window_get_deletable(c.target.gtk_window())));
         }},
        {"window:is-maximizable",
         [](Call& c) -> Result<Json> { return Json(c.target.config().maximizable); }},
        {"window:is-minimizable",
         [](Call& c) -> Result<Json> { return Json(c.target.config().minimizable); }},
        {"window:is-enabled", [](Call& c) -> Result<Json> { return Json(true); }},
        {"window:title",
         [](Call& c) -> Result<Json> {
             const char* t = gtk_window_get_title(c.target.gtk_window());
             // A window without a title answers an empty string.
             return Json(t ? t : "");
         }},
        {"window:theme",
         [](Call& c) -> Result<Json> {
             gboolean dark = FALSE;
             // This reads the dark-theme preference of the default GTK settings, so every window
             // gets the same answer whichever one is the target.
             g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
             return Json(dark ? "dark" : "light");
         }},
        {"window:current-monitor",
         [](Call& c) -> Result<Json> {
             auto m = c.target.current_monitor();
             if (!m) return fail(m.error());
             return monitor_json(m.value());
         }},
        {"window:primary-monitor",
         [](Call& c) -> Result<Json> { return monitor_json(c.app.primary_monitor()); }},
        {"window:available-monitors",
         [](Call& c) -> Result<Json> {
             Json list = Json::array();
             for (const Monitor& m : c.app.available_monitors()) list.push_back(monitor_json(m));
             return list;
         }},
        {"window:monitor-from-point",
         [](Call& c) -> Result<Json> {
             auto x = int_arg(c.args, "x");
             if (!x) return fail(x.error());
             auto y = int_arg(c.args, "y");
             if (!y) return fail(y.error());
             // Takes x and y as physical pixels, as monitor_at expects.
             return monitor_json(monitor_at(display_of(c.target), x.value(), y.value()));
         }},
        {"window:cursor-position",
         [](Call& c) -> Result<Json> {
             GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display_of(c.target)));
             int x = 0, y = 0;
             if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
             // GDK reports the pointer in logical coordinates. The scale is truncated to an int,
             // and a failed query counts as 1, so a logical (700, 300) at scale 2 answers (1400,
             // 600).
             int s = static_cast<int>(c.target.scale_factor().ok() ? c.target.scale_factor().value() : 1);
             return position({x * s, y * s});
         }},
        {"window:get-all-windows",
         [](Call& c) -> Result<Json> {
             Json labels = Json::array();
             // Labels come in the order web_windows() returns them.
             for (auto* w : c.app.web_windows()) labels.push_back(w->label());
             return labels;
         }},
        // --- application ---
        {"app:name", [](Call& c) -> Result<Json> { return Json(c.app.context().product_name); }},
        {"app:version", [](Call& c) -> Result<Json> { return Json(c.app.context().version); }},
        {"app:identifier", [](Call& c) -> Result<Json> { return Json(c.app.context().identifier); }},
        // What the page may rely on from this host now (asked again, the answer follows the desktop):
        // translucent windows, moving the window to a screen edge, and a tray that shows our icon.
        {"app:platform",
         [](Call& c) -> Result<Json> {
             // Opacity and tray support are looked up again on every call, so the answer follows
             // changes on the desktop.
             return Json{{"os", "linux"},
                         {"windowOpacity", compositing(c.target)},
                         {"edgeHide", true},
                         {"trayShown", tray_shown()}};
         }},
        {"app:supports-multiple-windows", [](Call&) -> Result<Json> { return Json(true); }},
        // --- events ---
        {"event:listen",
         [](Call& c) -> Result<Json> {
             auto e = string_arg(c.args, "event");
             if (!e) return fail(e.error());
             // The listen request applies to the target window, which is not necessarily the
             // caller.
             c.target.listen(e.value());
             return Json(nullptr);
         }},
        {"event:unlisten",
         [](Call& c) -> Result<Json> {
             auto e = string_arg(c.args, "event");
             if (!e) return fail(e.error());
             c.target.unlisten(e.value());
             return Json(nullptr);
         }},
        {"event:emit",
         [](Call& c) -> Result<Json> {
             auto e = string_arg(c.args, "event");
             if (!e) return fail(e.error());
             // A missing payload is sent as null.
             Json payload = c.args.contains("payload") ? c.args["payload"] : Json(nullptr);
             // Every window receives the event, including the caller, and the sender is always
             // named as the caller, not the target.
             for (auto* w : c.app.web_windows()) w->send_to_page(e.value(), c.caller.label(), payload);
             return Json(nullptr);
         }},
        {"event:emit-to",
         [](Call& c) -> Result<Json> {
             auto e = string_arg(c.args, "event");
             if (!e) return fail(e.error());
             auto target = string_arg(c.args, "target");
             if (!target) return fail(target.error());
             Json payload = c.args.contains("payload") ? c.args["payload"] : Json(nullptr);
             // An unknown target label sends nothing, and the call still resolves with null.
             if (auto* w = c.app.web_window(target.value()))
                 w->send_to_page(e.value(), c.caller.label(), payload);
             return Json(nullptr);
         }},
    };
    return ops;
}

}  // namespace

bool run_builtin_operation(GtkApp& app, WebWindow& caller, WebWindow& target, const std::string& op,
                           const Json& args, const Reply& reply) {
    auto it = operations().find(op);
    // Returning false leaves the reply untouched, so the caller can still answer it some other
    // way.
    if (it == operations().end()) return false;
    Call call{app, caller, target, args};
    auto result = it->second(call);
    if (result) {
        // The value is moved out of the result because the result is not used again.
        reply.resolve(std::move(result.value()));
    } else {
        reply.reject(result.error());
    }
    return true;
}

}  // namespace shell::gtk
