#pragma once
// One top-level window with its web view (GTK 3 + WebKitGTK), as the context's WindowConfig describes.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "shell/gtk/answer_pieces.h"
#include "shell/gtk/crash_page.h"
#include "shell/gtk/message_queue.h"
#include "shell/shell.h"

namespace shell::gtk {

class GtkApp;

class WebWindow final : public Window {
public:
    // Creates the window hidden (and realised, so it has its X window) and starts loading its page.
    WebWindow(GtkApp& app, WindowConfig config, WebKitWebContext* context);
    ~WebWindow() override;
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    const std::string& label() const override { return config_.label; }
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> set_focus() override;
    Result<bool> is_visible() override;
    Result<void> minimize() override;
    Result<void> close() override;
    Result<void> set_always_on_top(bool on) override;
    Result<std::pair<int, int>> outer_position() override;
    Result<std::pair<int, int>> outer_size() override;
    Result<std::pair<int, int>> inner_size() override;
    Result<void> set_position(int x, int y) override;
    Result<void> set_size(int width, int height) override;
    Result<double> scale_factor() override;
    Result<std::optional<Monitor>> current_monitor() override;
    Result<void> set_opacity(double alpha) override;
    Result<void> start_dragging() override;
    Result<void> toggle_maximize() override;
    std::uint64_t native_handle() const override;

    // --- backend ---
    const WindowConfig& config() const { return config_; }
    GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
    WebKitWebView* web_view() const { return view_; }
    GtkApp& app() const { return app_; }
    // Shows the window after the setup hook when its configuration says visible (focused when it says so).
    void show_initially();
    // Shared with pending replies: false once the web view is gone.
    std::shared_ptr<bool> alive() const { return alive_; }
    bool destroyed() const { return !window_; }
    // The address of the document now shown (set when a load commits); empty before the first one.
    const std::string& committed_uri() const { return committed_uri_; }
    // Reloads of the page after its web content process ended, and whether the error page that takes
    // their place is shown now.
    CrashReloads& crash_reloads() { return crash_reloads_; }
    bool showing_crash_page() const { return showing_crash_page_; }
    void set_showing_crash_page(bool on) { showing_crash_page_ = on; }
    // Leaves the page for an empty one, as a browser does when a tab closes: the page's exit handlers
    // (beforeunload, pagehide) run, and it may not ask to stay. page_left() once the empty one shows, or
    // once the page's web content process has ended (nothing more can come from it). When that process
    // has ended already, nothing is loaded: a load would start another one.
    void leave_page();
    bool leaving() const { return leaving_; }
    // Left (the empty page shows, or the page's web content process has ended), and every message the
    // page sent has been handed over.
    bool page_left() const {
        return leaving_ && (committed_uri_ == kLeftPage || process_ended_) && messages_->idle();
    }
    // The page's web content process ended and none takes its place: the program is ending, or the display
    // is gone (a new process could not start without it).
    void web_process_ended() { process_ended_ = true; }
    // Destroys the GTK window and its web view now (without a close request), once every message the page
    // sent has been handed over.
    void destroy();
    // The page's messages as they cross, and handed over in the order the page sent them.
    MessageReader& incoming() { return incoming_; }
    MessageQueue& messages() { return *messages_; }
    // The large answers its page fetches in pieces; shared with pending replies.
    const std::shared_ptr<HeldAnswers>& held_answers() const { return held_answers_; }

    // What a frame of the window manager adds to the inner size (physical pixels; 0 without one).
    std::pair<int, int> frame_size() const;
    // The outer size the window will have once a size asked for is applied (its size now otherwise).
    std::pair<int, int> expected_outer_size();

    // Window state the page may query.
    std::pair<int, int> inner_position() const;
    bool is_focused() const;
    bool has_state(GdkWindowState state) const;
    Result<void> unminimize();

    // Events of this window the page listens to ("window:moved", ...); forgotten when the page reloads.
    void listen(const std::string& event) { page_listeners_.insert(event); }
    void unlisten(const std::string& event) { page_listeners_.erase(event); }
    // Delivers an event to the page when it listens to it.
    void send_to_page(const std::string& event, const std::string& window, const Json& payload);

private:
    void build_window();
    void build_web_view(WebKitWebContext* context);
    int scale() const;
    void emit(WindowEvent event);
    void on_configure();

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_configure_event(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    static void on_realize(GtkWidget*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                                      gpointer self);

    GtkApp& app_;
    WindowConfig config_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    MessageReader incoming_;
    std::shared_ptr<MessageQueue> messages_;
    std::shared_ptr<HeldAnswers> held_answers_ = std::make_shared<HeldAnswers>();
    std::optional<double> pending_opacity_;
    std::optional<std::pair<int, int>> hidden_at_;  // outer position when hidden, restored on show
    std::optional<std::pair<int, int>> last_position_, last_size_;
    std::optional<std::pair<int, int>> asked_size_;  // inner size of set_size, until a configure shows it
    std::set<std::string> page_listeners_;
    std::string committed_uri_;
    CrashReloads crash_reloads_;
    bool showing_crash_page_ = false;
    bool leaving_ = false;
    bool process_ended_ = false;
    static constexpr const char* kLeftPage = "about:blank";
};

}  // namespace shell::gtk
