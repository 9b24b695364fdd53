/*
 * Runs the GTK application. init builds the web context, windows and plug-ins. start runs from an
 * idle source or from run: it calls the setup hook and shows the windows. run turns the main loop
 * until an exit is accepted and then shuts down. Work from other threads reaches the main thread
 * through post and post_to_main, and the closures here check the shared alive_ flag so none
 * touches the app after its destructor. A restart asked for inside a page call is deferred, and
 * its replies are held unanswered until the process is replaced.
 */
#include "shell/gtk/app.h"

#include <gtk/gtk.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "runtime/log.h"
#include "shell/dirs.h"
#include "shell/gtk/display_loss.h"
#include "shell/gtk/downloads.h"
#include "shell/gtk/end_watchdog.h"
#include "shell/gtk/ending.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/monitors.h"
#include "shell/gtk/operations.h"
#include "shell/gtk/scheme.h"
#include "shell/gtk/session_client.h"
#include "shell/gtk/tray.h"
#include "shell/gtk/web_window.h"

extern char** environ;

namespace shell::gtk {
namespace {

RunEvent make_run_event(RunEvent::Kind kind) {
    RunEvent e{};
    e.kind = kind;
    return e;
}

}  // namespace

GtkApp::GtkApp(AppParts parts) : parts_(std::move(parts)), runtime_(std::make_unique<rt::Runtime>()) {}

GtkApp::~GtkApp() {
    // Tasks may still post to the app: stop them first, then take the windows down.
    runtime_->stop();
    *alive_ = false;
    // The pending jobs are taken out under the lock and destroyed after it is released, so a
    // destructor that reaches post() finds posting closed rather than the mutex held.
    std::set<std::shared_ptr<std::function<void(App&)>>> dropped;
    {
        std::lock_guard lock(posted_mutex_);
        posting_closed_ = true;
        dropped.swap(posted_);
    }
    dropped.clear();
    // The idle start may not have fired yet; removing it keeps it from calling start on a
    // destroyed app.
    if (start_source_) g_source_remove(start_source_);
    shutdown();
    // The watchdog is left with no finish of this app.
    if (finish_) watchdog::set_finish(nullptr);
}

Result<void> GtkApp::init() {
    // From here on the end watchdog finishes the application when the display closes under it.
    finish_ = std::make_shared<watchdog::Finish>(std::move(parts_.finish));
    watchdog::set_finish(finish_);
    // Both folders are made for the user alone (0700) before WebKit is pointed at them.
    g_mkdir_with_parents(parts_.data_dir.c_str(), 0700);
    g_mkdir_with_parents(parts_.cache_dir.c_str(), 0700);
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", parts_.data_dir.c_str(),
                                        "base-cache-directory", parts_.cache_dir.c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    // The context was created with the manager, so only this function's reference is dropped.
    g_object_unref(data);
    // A document viewer's cache: the page is local and small, nothing to keep between loads. Together with
    // software rendering (web_window.cpp) it took a bare page from 264 to 195 MiB PSS.
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_asset_scheme(web_context_, parts_.context.assets, parts_.context.csp);
    // The signal watch and the session client both lead to end_request, which passes on only the
    // first request.
    end_signals_ = std::make_unique<EndSignalWatch>([this](int signal) {
        end_request({EndRequest::Cause::Signal, signal});
    });
    take_display_loss(gdk_display_get_default());
    session_ = std::make_unique<SessionClient>(parts_.context.identifier, parts_.autostart_id,
                                               [this] { end_request({EndRequest::Cause::SessionEnd}); });
    install_download_handler(*this, web_context_);

    for (const auto& config : parts_.context.windows) {
        // web_window finds only windows not yet destroyed, here those made by earlier iterations,
        // so a repeated label makes init fail.
        if (web_window(config.label)) return fail("window label " + config.label + " is used twice");
        windows_.push_back(std::make_unique<WebWindow>(*this, config, web_context_));
    }
    for (auto& plugin : parts_.plugins) plugin->setup(*this);
    // start runs on the first turn of the main loop, after init has returned, unless run starts it
    // sooner. start_source_ is cleared first so nobody removes a source that has already finished.
    start_source_ = g_idle_add(
        [](gpointer self) -> gboolean {
            auto* app = static_cast<GtkApp*>(self);
            app->start_source_ = 0;
            app->start();
            return G_SOURCE_REMOVE;
        },
        this);
    return {};
}

void GtkApp::start() {
    if (started_) return;
    started_ = true;
    if (parts_.setup) {
        // This default stays when something other than a std::exception is thrown, so the catch
        // (...) still ends the program.
        Result<void> r = fail("setup hook threw an exception");
        try {
            r = parts_.setup(*this);
        } catch (const std::exception& e) {
            r = fail(std::string("setup hook failed: ") + e.what());
        } catch (...) {
        }
        if (!r) {
            // Fatal, and before any window was shown.
            std::fprintf(stderr, "error while running the setup hook: %s\n", r.error().c_str());
            std::fflush(stderr);
            // _exit leaves without destructors or atexit handlers, which is why stderr is flushed
            // by hand just before.
            _exit(1);
        }
    }
    for (auto& w : windows_) w->show_initially();
    // Ready goes out only once a run-event handler exists; otherwise run sends it when it installs
    // one.
    if (on_run_event_ && !ready_sent_) {
        ready_sent_ = true;
        emit_run_event(make_run_event(RunEvent::Kind::Ready));
    }
}

void GtkApp::end_request(const EndRequest& request) {
    std::string what;
    switch (request.cause) {
        case EndRequest::Cause::Signal: {
            // sigabbrev_np gives the name without its prefix, so SIGTERM is logged as "SIGTERM
            // received". A number it does not know gives null and is logged as digits after "SIG".
            const char* abbreviation = sigabbrev_np(request.signal);
            what = std::string("SIG") + (abbreviation ? abbreviation : std::to_string(request.signal)) +
                   " received";
            break;
        }
        case EndRequest::Cause::SessionEnd:
            what = "the session ends";
            break;
    }
    // Only the first request while the program still runs reaches the handler; later ones are
    // logged and dropped.
    if (end_request_taken_ || exit_requested_ || shut_down_ || restart_pending_) {
        rt::log(rt::LogLevel::Info, "[shell] " + what + "; the program is ending already");
        return;
    }
    end_request_taken_ = true;
    rt::log(rt::LogLevel::Info, "[shell] " + what + ": the program ends as quit does");
    // Without a handler the request is a quit with code 0, and a handler that throws falls back to
    // the same.
    if (!parts_.end_request) return exit(0);
    try {
        parts_.end_request(*this, request);
    } catch (const std::exception& e) {
        rt::log(rt::LogLevel::Error, std::string("[shell] end-request handler failed: ") + e.what());
        exit(0);
    }
}

void GtkApp::emit_run_event(RunEvent event) {
    if (!on_run_event_) return;
    try {
        on_run_event_(*this, event);
    } catch (const std::exception& e) {
        rt::log(rt::LogLevel::Error, std::string("[shell] run-event handler failed: ") + e.what());
    }
}

int GtkApp::run(RunEventHandler on_run_event) {
    on_run_event_ = std::move(on_run_event);
    // When run comes before the idle start has fired, the idle source is cancelled and start runs
    // here. When start already ran without a handler, the Ready event it held back is sent now.
    if (!started_) {
        if (start_source_) g_source_remove(start_source_);
        start_source_ = 0;
        start();
    } else if (!ready_sent_) {
        ready_sent_ = true;
        emit_run_event(make_run_event(RunEvent::Kind::Ready));
    }
    // An exit accepted before this point skips the loop, and the Exit event and shutdown follow at
    // once.
    if (!exit_requested_) {
        loop_ = g_main_loop_new(nullptr, FALSE);
        g_main_loop_run(loop_);
        g_main_loop_unref(loop_);
        loop_ = nullptr;
    }
    RunEvent e{};
    e.kind = RunEvent::Kind::Exit;
    e.exit_code = exit_code_;
    emit_run_event(e);
    shutdown();
    return exit_code_;
}

void GtkApp::exit(int code) {
    // The decision is taken later on the main thread, not in the caller. Once an exit has been
    // accepted, another one does nothing.
    post_to_main([this, code, alive = alive_] {
        if (!*alive || exit_requested_) return;
        bool prevented = false;
        RunEvent e{};
        e.kind = RunEvent::Kind::ExitRequested;
        e.exit_code = code;
        // prevented is captured by reference, which holds because emit_run_event calls the handler
        // before it returns. A handler that calls prevent_exit keeps the program running and
        // leaves exit_requested_ false.
        e.prevent_exit = [&prevented] { prevented = true; };
        emit_run_event(e);
        if (prevented) return;
        exit_requested_ = true;
        exit_code_ = code;
        if (loop_) g_main_loop_quit(loop_);
    });
}

void GtkApp::restart() {
    // Outside every page call the process is replaced at once, because restart_now never returns.
    // Inside a page call, WebKit's frames are above this call, so the restart waits for a later
    // turn of the main loop.
    if (page_calls_ == 0) restart_now();
    if (restart_pending_) return;
    restart_pending_ = true;
    runtime_->stop();
    // From now on no answer reaches a page: the program is leaving.
    for (auto& w : windows_) *w->alive() = false;
    // The posted closure runs once the page calls have unwound; the alive check skips it when the
    // app was destroyed first.
    post_to_main([this, alive = alive_] {
        if (*alive) restart_now();
    });
}

void GtkApp::restart_now() {
    runtime_->stop();
    shutdown();
    // The new process runs the same executable through /proc/self/exe, with this process's
    // arguments and environment.
    std::string exe = "/proc/self/exe";
    // Our own command line, as the kernel recorded it.
    gchar* cmdline = nullptr;
    gsize len = 0;
    std::vector<char*> args;
    if (g_file_get_contents("/proc/self/cmdline", &cmdline, &len, nullptr)) {
        // The file holds the arguments, each ended by a NUL. For example, "app\0--x\0" (8 bytes)
        // yields "app" at offset 0 and "--x" at offset 4.
        for (gsize i = 0; i < len; i += std::strlen(cmdline + i) + 1) args.push_back(cmdline + i);
    }
    // An unreadable or empty command line still gives the child an argv[0].
    if (args.empty()) args.push_back(exe.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, exe.c_str(), nullptr, nullptr, args.data(), environ);
    if (rc != 0) std::fprintf(stderr, "restart: cannot start %s: %s\n", exe.c_str(), g_strerror(rc));
    // The standard streams are flushed because _exit skips that step; the process ends with 0
    // whether or not the spawn worked.
    std::fflush(nullptr);
    _exit(0);
}

void GtkApp::shutdown() {
    if (shut_down_) return;
    shut_down_ = true;
    // The pages leave first (their exit handlers run), then the windows go (their web views hold the
    // context), then the context itself, which lets WebKit close the pages' storage and write it to disk.
    leave_pages(windows_);
    for (auto& w : windows_) w->destroy();
    windows_.clear();
    if (web_context_) {
        release_web_context(web_context_);
        web_context_ = nullptr;
    }
    // finish runs only after the windows are gone and the web context has been released.
    if (finish_) finish_->run();
    if (parts_.shutdown) {
        try {
            parts_.shutdown();
        } catch (const std::exception& e) {
            rt::log(rt::LogLevel::Error, std::string("[shell] shutdown hook failed: ") + e.what());
        }
    }
    // Only now may a session that ends go on: what the pages handed over is stored.
    if (session_) session_->ended();
}

Window* GtkApp::window(std::string_view label) { return web_window(label); }

WebWindow* GtkApp::web_window(std::string_view label) {
    for (auto& w : windows_) {
        // Destroyed windows stay in windows_ until the erase posted by window_destroyed runs, so
        // they are skipped here.
        if (w->label() == label && !w->destroyed()) return w.get();
    }
    return nullptr;
}

void GtkApp::emit_to(std::string_view window, const std::string& event, const Json& payload) {
    if (auto* w = web_window(window)) w->send_to_page(event, w->label(), payload);
}

std::vector<WebWindow*> GtkApp::web_windows() {
    std::vector<WebWindow*> out;
    for (auto& w : windows_) {
        if (!w->destroyed()) out.push_back(w.get());
    }
    return out;
}

void GtkApp::emit(const std::string& event, const Json& payload) {
    for (WebWindow* w : web_windows()) w->send_to_page(event, w->label(), payload);
}

// The set owns the job and the main-thread closure holds only a weak reference, so a job dropped
// by the destructor before its turn is skipped rather than run.
void GtkApp::post(std::function<void(App&)> fn) {
    auto job = std::make_shared<std::function<void(App&)>>(std::move(fn));
    {
        std::lock_guard lock(posted_mutex_);
        if (posting_closed_) return;  // the application is ending: the work is dropped
        posted_.insert(job);
    }
    post_to_main([this, weak = std::weak_ptr(job), alive = alive_] {
        if (!*alive) return;
        auto job = weak.lock();
        if (!job) return;
        {
            std::lock_guard lock(posted_mutex_);
            // The job leaves the set before it runs, and the local shared_ptr keeps it alive while
            // it runs.
            posted_.erase(job);
        }
        try {
            (*job)(*this);
        } catch (const std::exception& e) {
            rt::log(rt::LogLevel::Error, std::string("[shell] posted work failed: ") + e.what());
        }
    });
}

std::optional<Monitor> GtkApp::primary_monitor() { return primary_monitor_of(gdk_display_get_default()); }

std::vector<Monitor> GtkApp::available_monitors() { return monitors_of(gdk_display_get_default()); }

void GtkApp::handle_invoke(WebWindow& caller, InvokeMessage msg, Reply reply) {
    Invocation call{msg.command, std::move(msg.args), caller.label(), reply};
    if (restart_pending_) {
        // The page is being left for the restart: what it stores as it goes (its exit handlers) is still
        // handed on, as an ending call that the handler may refuse; nothing is answered.
        call.ending = true;
        if (parts_.invoke) parts_.invoke(*this, call);
        // Keeping the reply in unanswered_ stops it from being released, and a released reply
        // would answer the page.
        unanswered_.push_back(reply);
        return;
    }
    // Depth counts nested page calls in page_calls_ while the handler runs, and undoes its count
    // even when the handler throws, so restart can tell whether it was called from inside a page
    // call.
    struct Depth {
        int& n;
        explicit Depth(int& c) : n(++c) {}
        ~Depth() { --n; }
    } depth(page_calls_);
    bool known = parts_.invoke && parts_.invoke(*this, call);
    // When the handler called restart(), the reply stays held and unanswered, whether or not the
    // command was known.
    if (restart_pending_) {
        unanswered_.push_back(reply);
        return;
    }
    // A command counts as unknown when there is no invoke handler or the handler returns false.
    if (!known) reply.reject("Command " + shown_name(msg.command) + " not found");
}

void GtkApp::handle_operation(WebWindow& caller, OperationMessage msg, Reply reply) {
    if (restart_pending_) {
        unanswered_.push_back(reply);
        return;
    }
    // The grant check comes before plug-ins and built-ins, so a plug-in's operation also needs the
    // caller's grant.
    if (!parts_.grants.allows(caller.label(), msg.operation)) {
        reply.reject("operation " + shown_name(msg.operation) + " not allowed");
        return;
    }
    // The first plug-in that lists the operation handles it, even when a later plug-in lists it
    // too.
    for (auto& plugin : parts_.plugins) {
        auto ops = plugin->operations();
        if (std::find(ops.begin(), ops.end(), msg.operation) != ops.end()) {
            plugin->handle(*this, msg.operation, msg.args, reply);
            return;
        }
    }
    // An empty window name means the calling window; a named window must exist and not be
    // destroyed.
    WebWindow* target = msg.window.empty() ? &caller : web_window(msg.window);
    if (!target) {
        reply.reject("window " + shown_name(msg.window) + " not found");
        return;
    }
    if (!run_builtin_operation(*this, caller, *target, msg.operation, msg.args, reply)) {
        reply.reject("operation " + shown_name(msg.operation) + " not supported");
    }
}

void GtkApp::window_event(WebWindow& window, const WindowEvent& event) {
    // After shutdown no window event reaches the handler, including those of the windows that
    // shutdown destroys.
    if (shut_down_ || !parts_.window_event) return;
    try {
        parts_.window_event(window, event);
    } catch (const std::exception& e) {
        rt::log(rt::LogLevel::Error, std::string("[shell] window-event handler failed: ") + e.what());
    }
}

void GtkApp::window_destroyed(WebWindow& window) {
    if (shut_down_) return;
    // Not now: we may be inside one of the window's own signal handlers.
    post_to_main([this, alive = alive_, w = &window] {
        if (!*alive || shut_down_) return;
        std::erase_if(windows_, [w](const auto& p) { return p.get() == w; });
    });
}

void GtkApp::check_display() { shell::gtk::check_display(gdk_display_get_default()); }

Result<void> GtkApp::build_tray(TrayIconConfig config) { return build_tray_icon(*this, std::move(config)); }

ClipboardPlugin* GtkApp::clipboard() {
    for (auto& p : parts_.plugins) {
        // The first plug-in of that type is returned, or null when there is none.
        if (auto* c = dynamic_cast<ClipboardPlugin*>(p.get())) return c;
    }
    return nullptr;
}

GlobalShortcutPlugin* GtkApp::global_shortcut() {
    for (auto& p : parts_.plugins) {
        if (auto* g = dynamic_cast<GlobalShortcutPlugin*>(p.get())) return g;
    }
    return nullptr;
}

// Both folders are worked out from the identifier on each call; neither is created here.
Result<std::string> GtkApp::app_config_dir() const { return config_dir_for(parts_.context.identifier); }
Result<std::string> GtkApp::app_local_data_dir() const { return data_dir_for(parts_.context.identifier); }

}  // namespace shell::gtk
