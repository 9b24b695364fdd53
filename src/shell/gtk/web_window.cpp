/*
 * Builds one top-level GTK window with a WebKit web view from its WindowConfig, starts loading its
 * page, and connects GTK and WebKit signals to static handlers that get the window back from their
 * user data. Window signals become WindowEvents for the app, and emit also sends them to the page
 * as JavaScript calls when the page listens to that event. Page messages arrive through the user
 * content manager and are handed over in order by a MessageQueue. Teardown finishes that queue,
 * sets the shared alive flag to false and clears window_ and view_. After that, every operation
 * returns "window is destroyed".
 */
#include "shell/gtk/web_window.h"

#include <gdk/gdkx.h>

#include <cmath>

#include "runtime/log.h"
#include "shell/assets.h"
#include "shell/gtk/app.h"
#include "shell/gtk/channel.h"
#include "shell/gtk/icon_set.h"
#include "shell/gtk/monitors.h"
#include "shell/gtk/move_drag.h"
#include "shell/gtk/navigation.h"
#include "shell/gtk/page_bridge.h"
#include "shell/gtk/stall_probe.h"

namespace shell::gtk {
namespace {

// Value-initialised, so every field except kind starts out zero or empty.
WindowEvent make_event(WindowEvent::Kind kind) {
    WindowEvent e{};
    e.kind = kind;
    return e;
}

// Rounds the config's fractional sizes to the nearest whole pixel: 799.6 gives 800 and 280.4 gives
// 280.
int logical(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

WebWindow::WebWindow(GtkApp& app, WindowConfig config, WebKitWebContext* context)
    : app_(app),
      config_(std::move(config)),
      messages_(std::make_shared<MessageQueue>([this](Result<PageMessage> message, Reply reply) {
          hand_over_message(*this, std::move(message), std::move(reply));
      })) {
    // The window must exist before the view is added to it; realising it gives it a native window
    // while it is still hidden.
    build_window();
    build_web_view(context);
    gtk_widget_realize(window_);
    // The benchmarks' measure of the main loop (off unless they ask for it), from the first window on.
    start_stall_probe();
}

// Does nothing when the "destroy" signal has already cleared window_.
WebWindow::~WebWindow() { destroy(); }

void WebWindow::build_window() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(window_);
    gtk_window_set_title(w, config_.title.c_str());
    gtk_window_set_default_size(w, logical(config_.width), logical(config_.height));
    GdkGeometry geometry{};
    int hints = 0;
    if (config_.min_size) {
        geometry.min_width = logical(config_.min_size->first);
        geometry.min_height = logical(config_.min_size->second);
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (config_.max_size) {
        geometry.max_width = logical(config_.max_size->first);
        geometry.max_height = logical(config_.max_size->second);
        hints |= GDK_HINT_MAX_SIZE;
    }
    // Set only when at least one bound was given; a null geometry widget makes the hints apply to
    // the window itself.
    if (hints) gtk_window_set_geometry_hints(w, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    gtk_window_set_decorated(w, config_.decorations);
    gtk_window_set_keep_above(w, config_.always_on_top);
    gtk_window_set_keep_below(w, config_.always_on_bottom);
    gtk_window_set_resizable(w, config_.resizable);
    gtk_window_set_deletable(w, config_.closable);
    gtk_window_set_skip_taskbar_hint(w, config_.skip_taskbar);
    gtk_window_set_accept_focus(w, config_.focusable);
    gtk_window_set_focus_on_map(w, config_.focused && config_.focusable);
    if (config_.visible_on_all_workspaces) gtk_window_stick(w);
    if (config_.fullscreen) gtk_window_fullscreen(w);
    if (config_.maximized) gtk_window_maximize(w);
    // An RGBA visual is used only when the screen offers one; app-paintable keeps GTK from
    // painting an opaque background over it.
    if (config_.transparent) {
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
            gtk_widget_set_visual(window_, rgba);
        }
        gtk_widget_set_app_paintable(window_, TRUE);
    }
    if (auto icon = app_.default_window_icon()) {
        if (auto pixbuf = pixbuf_from_png(*icon)) {
            gtk_window_set_icon(w, pixbuf.value());
            // gtk_window_set_icon holds its own reference, so the local one is dropped here.
            g_object_unref(pixbuf.value());
        }
    }
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure_event), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
    // Connected after the default handler, so the GDK window exists by the time on_realize applies
    // a pending opacity.
    g_signal_connect_after(window_, "realize", G_CALLBACK(on_realize), this);
}

void WebWindow::build_web_view(WebKitWebContext* context) {
    content_ = webkit_user_content_manager_new();
    install_page_bridge(content_);
    // This detailed signal name receives only the messages sent to the kHandlerName handler.
    g_signal_connect(content_, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                     G_CALLBACK(on_script_message), this);

    WebKitSettings* settings = webkit_settings_new();
    // Software rendering starts faster and needs less memory for a small page like ours: a bare 280x540
    // page painted after 0.66 s instead of 1.19 s, in 195 instead of 264 MiB PSS (with the cache model of
    // app.cpp; Xvfb, llvmpipe).
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         content_, "settings", settings, nullptr));
    // The view keeps its own reference to the settings.
    g_object_unref(settings);
    if (config_.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    }
    // Without a drop target, the view ignores files dragged onto it.
    if (!config_.drag_drop) gtk_drag_dest_unset(GTK_WIDGET(view_));
    install_navigation_guards(*this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    // Loading starts during construction, before the window is shown.
    webkit_web_view_load_uri(view_, window_start_url(config_).c_str());
}

void WebWindow::destroy() {
    if (!window_) return;
    // The queue is finished and alive_ set to false first, so pending replies see the window as
    // gone before any teardown below.
    messages_->finish();
    *alive_ = false;
    if (content_) {
        // Disconnecting by data removes on_script_message, so no message arrives while the window
        // is torn down.
        g_signal_handlers_disconnect_by_data(content_, this);
        webkit_user_content_manager_unregister_script_message_handler_in_world(content_, kHandlerName,
                                                                               kChannelWorld);
        g_object_unref(content_);
        content_ = nullptr;
    }
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    // Copied to a local because the "destroy" handler sets window_ to null during
    // gtk_widget_destroy.
    GtkWidget* w = window_;
    gtk_widget_destroy(w);  // "destroy" clears window_ and view_
}

void WebWindow::leave_page() {
    if (!view_ || leaving_) return;
    leaving_ = true;
    // After the web process has ended, nothing is loaded, and page_left() relies on process_ended_
    // instead.
    if (!process_ended_) webkit_web_view_load_uri(view_, kLeftPage);
}

void WebWindow::show_initially() {
    if (!window_ || !config_.visible) return;
    gtk_widget_show(window_);
    if (config_.focused && config_.focusable) set_focus();
}

// Falls back to 1 when the window is gone, so callers that divide by it never divide by zero.
int WebWindow::scale() const { return window_ ? gtk_widget_get_scale_factor(window_) : 1; }

// --- events ----------------------------------------------------------------------------------

void WebWindow::emit(WindowEvent event) {
    // The kind is copied first; the app's handler may destroy the window, which is why window_ is
    // checked before anything is sent to the page.
    const WindowEvent::Kind kind = event.kind;
    app_.window_event(*this, event);
    if (!window_) return;
    switch (kind) {
        case WindowEvent::Kind::Moved:
            send_to_page("window:moved", label(), {{"x", event.x}, {"y", event.y}});
            break;
        case WindowEvent::Kind::Resized:
            send_to_page("window:resized", label(), {{"width", event.width}, {"height", event.height}});
            break;
        case WindowEvent::Kind::Focused:
            send_to_page("window:focus", label(), nullptr);
            break;
        case WindowEvent::Kind::Unfocused:
            send_to_page("window:blur", label(), nullptr);
            break;
        default:
            break;
    }
}

void WebWindow::send_to_page(const std::string& event, const std::string& window, const Json& payload) {
    if (!view_ || !page_listeners_.contains(event)) return;
    Json msg = {{"event", event}, {"window", window}, {"payload", payload}};
    // Optional chaining skips the call when the page defines no handler; the replace handler
    // substitutes invalid UTF-8 instead of throwing.
    std::string js =
        "window.__plenoraHostEvent?.(" + msg.dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
    // Runs without a callback; the script's result is ignored.
    webkit_web_view_evaluate_javascript(view_, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WebWindow::on_configure() {
    auto pos = outer_position();
    auto size = inner_size();
    // One configure-event covers both moves and resizes, so each is emitted only when it differs
    // from the last value seen.
    if (pos && pos.value() != last_position_) {
        last_position_ = pos.value();
        WindowEvent e{};
        e.kind = WindowEvent::Kind::Moved;
        e.x = pos.value().first;
        e.y = pos.value().second;
        emit(std::move(e));
    }
    // window_ is checked again because handling the Moved event may have destroyed the window.
    if (window_ && size && size.value() != last_size_) {
        last_size_ = size.value();
        // The asked size is now visible, so expected_outer_size goes back to measuring the real
        // size.
        asked_size_.reset();
        WindowEvent e{};
        e.kind = WindowEvent::Kind::Resized;
        e.width = size.value().first;
        e.height = size.value().second;
        emit(std::move(e));
    }
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<WebWindow*>(self);
    bool prevented = false;
    WindowEvent e{};
    e.kind = WindowEvent::Kind::CloseRequested;
    // The lambda refers to a local variable, so it is valid only during the synchronous
    // window_event call below.
    e.prevent_close = [&prevented] { prevented = true; };
    w->app_.window_event(*w, e);
    if (!prevented) w->destroy();
    // Returning TRUE stops GTK's default handler, which would destroy the window.
    return TRUE;  // we destroy the window ourselves (or keep it)
}

void WebWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* w = static_cast<WebWindow*>(self);
    // Runs for every destruction of the widget, including the one destroy() starts; clearing
    // window_ makes every later operation report gone.
    w->messages_->finish();
    *w->alive_ = false;
    w->window_ = nullptr;
    w->view_ = nullptr;
    w->app_.window_event(*w, make_event(WindowEvent::Kind::Destroyed));
    w->app_.window_destroyed(*w);
}

gboolean WebWindow::on_configure_event(GtkWidget*, GdkEventConfigure*, gpointer self) {
    static_cast<WebWindow*>(self)->on_configure();
    // FALSE lets other handlers and the default handling run.
    return FALSE;
}

gboolean WebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    WindowEvent e{};
    e.kind = WindowEvent::Kind::Focused;
    e.focused = true;
    static_cast<WebWindow*>(self)->emit(std::move(e));
    return FALSE;
}

gboolean WebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<WebWindow*>(self)->emit(make_event(WindowEvent::Kind::Unfocused));
    return FALSE;
}

void WebWindow::on_realize(GtkWidget*, gpointer self) {
    auto* w = static_cast<WebWindow*>(self);
    // Applies the opacity that set_opacity stored before the window was realised.
    if (w->pending_opacity_) {
        gtk_widget_set_opacity(w->window_, *w->pending_opacity_);
        w->pending_opacity_.reset();
    }
}

void WebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* w = static_cast<WebWindow*>(self);
    // Only a commit means a new document; other load stages leave the listeners and the URI alone.
    if (event == WEBKIT_LOAD_COMMITTED) {
        // A new document: its listeners register again, and only what it was served from may call us.
        // What was kept for the one before to fetch is let go.
        w->page_listeners_.clear();
        w->held_answers_->page_changed();
        const char* uri = webkit_web_view_get_uri(view);
        w->committed_uri_ = uri ? uri : "";
    }
}

gboolean WebWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer self) {
    handle_script_message(*static_cast<WebWindow*>(self), value, reply);
    // TRUE tells WebKit that the reply has been taken over; handle_script_message answers it.
    return TRUE;
}

// --- operations ------------------------------------------------------------------------------

namespace {
Error gone() { return fail("window is destroyed"); }
}  // namespace

Result<void> WebWindow::show() {
    if (!window_) return gone();
    if (hidden_at_) {
        // hidden_at_ is in physical pixels. At scale 2, (1600, 400) moves the window to logical
        // (800, 200).
        gtk_window_move(gtk_window(), hidden_at_->first / scale(), hidden_at_->second / scale());
        hidden_at_.reset();
    }
    gtk_widget_show(window_);
    return {};
}

Result<void> WebWindow::hide() {
    if (!window_) return gone();
    // The position is recorded only while the window is visible, so hiding twice keeps the first
    // position.
    if (gtk_widget_get_visible(window_)) {
        // X window managers place a re-mapped window anew; keep where it was.
        if (auto pos = outer_position()) hidden_at_ = pos.value();
    }
    gtk_widget_hide(window_);
    return {};
}

Result<void> WebWindow::set_focus() {
    if (!window_) return gone();
    // Shows the window first, which also restores a position saved by hide(); its result is not
    // checked.
    show();
    GdkWindow* gdk = gtk_widget_get_window(window_);
    // On X11 the server's current time is passed, so the window manager accepts the request as
    // current; elsewhere GDK_CURRENT_TIME is used.
    guint32 time = gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(gtk_window(), time);
    return {};
}

Result<bool> WebWindow::is_visible() {
    if (!window_) return gone();
    return static_cast<bool>(gtk_widget_get_visible(window_));
}

Result<void> WebWindow::minimize() {
    if (!window_) return gone();
    gtk_window_iconify(gtk_window());
    return {};
}

Result<void> WebWindow::unminimize() {
    if (!window_) return gone();
    gtk_window_deiconify(gtk_window());
    return {};
}

Result<void> WebWindow::close() {
    if (!window_) return gone();
    // This goes through delete-event, so the app can still prevent the close in on_delete.
    gtk_window_close(gtk_window());
    return {};
}

Result<void> WebWindow::set_always_on_top(bool on) {
    if (!window_) return gone();
    gtk_window_set_keep_above(gtk_window(), on);
    return {};
}

bool WebWindow::is_focused() const { return window_ && gtk_window_is_active(GTK_WINDOW(window_)); }

bool WebWindow::has_state(GdkWindowState state) const {
    GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
    // True when any of the given state bits is set; false before realisation or after destruction.
    return gdk && (gdk_window_get_state(gdk) & state);
}

Result<void> WebWindow::set_opacity(double alpha) {
    if (!window_) return gone();
    // A non-finite value is rejected before clamping. Clamping turns 1.5 into 1.0 and -0.2 into
    // 0.0.
    if (!std::isfinite(alpha)) return fail("invalid opacity");
    alpha = std::clamp(alpha, 0.0, 1.0);
    // Before the window is realised GTK would keep the value without setting the X property.
    if (gtk_widget_get_realized(window_)) {
        gtk_widget_set_opacity(window_, alpha);
    } else {
        pending_opacity_ = alpha;
    }
    return {};
}

Result<void> WebWindow::start_dragging() {
    if (!window_) return gone();
    // alive_ is shared with the drag, which can then tell when the window is gone.
    begin_move_drag(gtk_window(), alive_);
    return {};
}

Result<void> WebWindow::toggle_maximize() {
    if (!window_) return gone();
    // Returns success without any change when the config allows neither resizing nor maximizing.
    if (!config_.resizable || !config_.maximizable) return {};
    if (gtk_window_is_maximized(gtk_window())) {
        gtk_window_unmaximize(gtk_window());
    } else {
        gtk_window_maximize(gtk_window());
    }
    return {};
}

std::uint64_t WebWindow::native_handle() const {
    GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
    // Returns 0 when the window is not realised or is not an X11 window.
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return 0;
    return GDK_WINDOW_XID(gdk);
}

}  // namespace shell::gtk
