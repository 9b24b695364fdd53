#pragma once
// The GTK backend's application: owns the web context, the windows, the plug-ins, the runtime and the
// run loop, and routes the page's calls.
#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "shell/message.h"
#include "shell/permissions.h"
#include "shell/shell.h"

namespace shell::gtk {

namespace watchdog {
class Finish;
}

class WebWindow;
class EndSignalWatch;
class SessionClient;

struct AppParts {
    Context context;
    Grants grants;
    std::vector<std::unique_ptr<Plugin>> plugins;
    InvokeHandler invoke;
    SetupHook setup;
    WindowEventHandler window_event;
    std::function<void()> finish;     // once, what must reach the disk before the process ends
    std::function<void()> shutdown;   // once, when the application ends
    EndRequestHandler end_request;    // the system asks the program to end (signal, session, display)
    std::string autostart_id;         // given by the session manager that started the program, or empty
    std::string data_dir, cache_dir;  // web view data (local storage) and cache
};

class GtkApp final : public App {
public:
    explicit GtkApp(AppParts parts);
    ~GtkApp() override;

    // Creates the web context and the windows (hidden) and sets the plug-ins up.
    Result<void> init();

    const Context& context() const override { return parts_.context; }
    Window* window(std::string_view label) override;
    rt::Runtime& runtime() override { return *runtime_; }
    void post(std::function<void(App&)> fn) override;
    std::optional<Monitor> primary_monitor() override;
    std::vector<Monitor> available_monitors() override;
    void emit(const std::string& event, const Json& payload) override;
    void emit_to(std::string_view window, const std::string& event, const Json& payload) override;
    void exit(int code) override;
    void restart() override;
    std::optional<std::vector<unsigned char>> default_window_icon() const override {
        return parts_.context.default_window_icon;
    }
    Result<void> build_tray(TrayIconConfig config) override;
    ClipboardPlugin* clipboard() override;
    GlobalShortcutPlugin* global_shortcut() override;
    Result<std::string> app_config_dir() const override;
    Result<std::string> app_local_data_dir() const override;
    int run(RunEventHandler on_run_event) override;

    // --- backend ---
    WebWindow* web_window(std::string_view label);
    std::vector<WebWindow*> web_windows();
    // A page message of `caller` (already checked for the origin and parsed).
    void handle_invoke(WebWindow& caller, InvokeMessage msg, Reply reply);
    void handle_operation(WebWindow& caller, OperationMessage msg, Reply reply);
    void window_event(WebWindow& window, const WindowEvent& event);
    // The window was destroyed; it is dropped on a later iteration.
    void window_destroyed(WebWindow& window);
    // Asks the X server whether the display is still there; when it has closed under the program this
    // does not return (the program ends: display_loss.h).
    void check_display();

private:
    void start();  // setup hook, then the windows are shown; once
    void emit_run_event(RunEvent event);
    void shutdown();  // destroys the windows and lets WebKit write its data; idempotent
    void end_request(const EndRequest& request);  // the system asks the program to end
    [[noreturn]] void restart_now();

    AppParts parts_;
    std::unique_ptr<rt::Runtime> runtime_;
    std::unique_ptr<EndSignalWatch> end_signals_;
    std::shared_ptr<watchdog::Finish> finish_;  // shared with the end watchdog
    std::unique_ptr<SessionClient> session_;
    bool end_request_taken_ = false;
    WebKitWebContext* web_context_ = nullptr;
    std::vector<std::unique_ptr<WebWindow>> windows_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    guint start_source_ = 0;
    bool started_ = false, ready_sent_ = false, exit_requested_ = false, shut_down_ = false;
    int page_calls_ = 0;             // page calls being handled right now (nested: WebKit's frames above us)
    bool restart_pending_ = false;   // restart() was called inside a page call
    std::vector<Reply> unanswered_;  // held until the process ends: a released reply answers the page
    // Work posted to the main thread and not run yet. Dropped at the end while the runtime still exists,
    // so that a task awaiting it (shell::call_on_main) is released onto its runtime, not into nothing.
    std::mutex posted_mutex_;
    std::set<std::shared_ptr<std::function<void(App&)>>> posted_;
    bool posting_closed_ = false;
    int exit_code_ = 0;
    RunEventHandler on_run_event_;
    GMainLoop* loop_ = nullptr;
};

}  // namespace shell::gtk
