#include "app/startup.h"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "api_client/tasks.h"
#include "app/dispatcher.h"
#include "host/log.h"
#include "hotkey/commands.h"
#include "manifest/manifest.h"
#include "runtime/log.h"
#include "runtime/runtime.h"
#include "shell/instance.h"
#include "storage/commands.h"
#include "update/auto_update.h"
#include "window/main_window.h"

namespace app {
namespace {

// The context is built on a thread of its own with a generous stack, as deep configuration parsing
// may need more than a default thread offers.
constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
// How long the end waits for the store to write what the pages handed in. A save of 50,000 templates
// takes 0.4-1.6 s, several times that on a loaded machine or a slow disk; only a store that hangs (a file
// system that no longer answers) must not keep the program from ending.
constexpr auto kStoreCloseLimit = std::chrono::seconds(60);

// Blocks of this size and more get memory of their own from the system, given back when they are freed:
// glibc's own first choice, kept. By default glibc raises the bar to the largest such block freed so far
// (up to 32 MiB), so that the next text the size of the library is made in an arena instead; the top of
// a thread's arena is never given back (malloc_trim trims the main arena's alone), and the storage
// thread kept its start answer there for the life of the process: a whole copy of the library, 30 and 60 s
// after the list was shown. A fixed bar keeps the raise from happening: what the host holds 30 and 60 s
// after the start no longer grows with the library (bench/memory).
constexpr int kOwnMemoryFrom = 128 * 1024;

void keep_large_blocks_out_of_arenas() { mallopt(M_MMAP_THRESHOLD, kOwnMemoryFrom); }

[[noreturn]] void fatal(const std::string& what) {
    host::log_error("[startup] " + what);
    std::fprintf(stderr, "plenora: %s\n", what.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

shell::Context build_context_on_big_stack() {
    struct Job {
        shell::Context ctx;
        std::string error;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextThreadStack);
    pthread_t thread;
    auto body = [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
            j->ctx = manifest::build_app_context();
        } catch (const std::exception& e) {
            j->error = e.what();
        }
        return nullptr;
    };
    int rc = pthread_create(&thread, &attr, body, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) fatal("failed to start the context thread");
    pthread_join(thread, nullptr);
    if (!job.error.empty()) fatal("failed to build the application context: " + job.error);
    return std::move(job.ctx);
}

[[noreturn]] void run_uninstall_report(const std::vector<std::string>& args) {
    // This mode builds no window, tray or web view: a runtime of its own, one report, and the exit.
    std::unique_ptr<rt::Runtime> runtime;
    try {
        runtime = std::make_unique<rt::Runtime>();
    } catch (const std::exception& e) {
        host::log_error(std::string("创建 runtime 失败: ") + e.what());
        std::exit(1);
    }
    {
        host::Host host(*runtime, host::Folders::standard(manifest::kIdentifier));
        api_client::send_uninstall_report(host, uninstall_reason(args));  // its outcome does not matter
    }
    runtime.reset();
    std::exit(0);
}

// Closes the store once it has written every write handed in. False when that had not happened within
// the limit (logged): the writer is then left to the end of the process.
bool close_store(host::Host& host) {
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> done = closed->get_future();
    std::thread([&host, closed] {
        storage::close(host);
        closed->set_value();
    }).detach();
    if (done.wait_for(kStoreCloseLimit) == std::future_status::ready) return true;
    host::log_error("[storage] the store had not written what the page handed in after " +
                    std::to_string(kStoreCloseLimit.count()) + " s; the program ends without it");
    return false;
}

}  // namespace

bool is_uninstall_mode(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), kUninstallFlag) != args.end();
}

std::string uninstall_reason(const std::vector<std::string>& args) {
    auto it = std::find(args.begin(), args.end(), kReasonFlag);
    if (it == args.end() || std::next(it) == args.end()) return kDefaultUninstallReason;
    return *std::next(it);
}

shell::Result<void> setup_app(host::Host& host, shell::App& app) {
    window::show_and_focus(app.window(window::kMainWindow));
    host.runtime().spawn(api_client::app_launch_task(host));
    host.runtime().spawn(api_client::heartbeat_task(host));
    host.runtime().spawn(update::auto_update_task(host));

    shell::TrayIconConfig tray;
    tray.tooltip = kTrayTooltip;
    tray.menu = {
        {kTrayShow, "显示窗口"},
        {kTrayHide, "隐藏窗口"},
        shell::MenuItem::separator(),
        {kTrayQuit, "退出"},
    };
    tray.on_menu_event = [&host](shell::App& app, const std::string& id) {
        on_tray_menu_event(host, app, id);
    };
    tray.on_icon_event = on_tray_icon_event;
    if (auto icon = app.default_window_icon()) {
        tray.icon = std::move(icon);
    } else {
        host::log_warn(kNoIconWarning);
    }
    if (auto built = app.build_tray(std::move(tray)); !built) return built;
    // Only once the tray exists: a start that failed on the tray ends before any hotkey is taken.
    app.runtime().spawn(hotkey::hotkey_registration_task(host));
    return {};
}

void on_tray_menu_event(host::Host& host, shell::App& app, const std::string& id) {
    if (id == kTrayShow) {
        window::show_and_focus(app.window(window::kMainWindow));
    } else if (id == kTrayHide) {
        if (auto* w = app.window(window::kMainWindow)) (void)w->hide();
    } else if (id == kTrayQuit) {
        quit(host, app);
    }
}

void quit(host::Host& host, shell::App& app) {
    host.app_quitting.store(true);
    app.exit(0);
}

void on_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event) {
    // One physical click arrives as a down and an up event; the window toggles on the down event.
    if (event.kind != shell::TrayIconEvent::Kind::Click ||
        event.button != shell::TrayIconEvent::Button::Left ||
        event.state != shell::TrayIconEvent::ButtonState::Down) {
        return;
    }
    window::toggle_main_window(app);
}

void on_window_event(shell::Window& window, const shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
    if (event.prevent_close) event.prevent_close();
    if (shell::tray_shown()) {
        (void)window.hide();
        return;
    }
    // A hidden window could not be brought back without a tray; a minimised one stays in the window list.
    host::log_warn(kNoTrayCloseMessage);
    (void)window.minimize();
}

void on_run_event(host::Host& host, shell::App&, const shell::RunEvent& event) {
    if (event.kind == shell::RunEvent::Kind::Exit) host.app_quitting.store(true);
}

void log_runtime_to_file() {
    rt::set_log_sink([](rt::LogLevel level, std::string_view message) {
        switch (level) {
            case rt::LogLevel::Error:
                host::log_error(message);
                break;
            case rt::LogLevel::Warn:
                host::log_warn(message);
                break;
            case rt::LogLevel::Info:
                host::log_info(message);
                break;
        }
    });
}

void run(int argc, char** argv, std::vector<std::unique_ptr<shell::Plugin>> extra) {
    keep_large_blocks_out_of_arenas();
    if (host::install_logger()) host::set_max_level(host::Level::Info);
    log_runtime_to_file();

    std::vector<std::string> args(argv, argv + argc);
    if (is_uninstall_mode(args)) run_uninstall_report(args);
    // Before any thread starts: a logout, a shutdown, Ctrl+C or a closed terminal ends the program as the
    // tray's quit does (below), never where it stands; so does the session manager's end of the session
    // (the framework's end requests). The display closing ends it at once, once the store has written
    // what it was handed (the framework's finish, below).
    shell::hold_end_signals();

    shell::Context ctx = build_context_on_big_stack();
    ctx.assets = manifest::asset_table();

    // One instance per user: a second start shows the first one's window and ends here, before it has
    // opened anything of the user's.
    std::unique_ptr<shell::Instance> instance = shell::Instance::claim(ctx.identifier);
    if (instance->role() == shell::Instance::Role::Other) {
        const char* what = instance->asked_first() ? "asked it to show its window"
                                                   : "its window cannot be shown from here (no session bus)";
        host::log_info(std::string("[instance] the program is running already; ") + what);
        std::fprintf(stderr, "plenora: already running; %s\n", what);
        std::exit(0);
    }

    // Built right after the application, before its loop runs: every handler below runs inside the loop.
    std::unique_ptr<host::Host> host;
    // The host once its store is open, for the finish (which the framework may run from a thread of its
    // own when the display closes).
    std::atomic<host::Host*> store_host{nullptr};
    bool store_closed = true;
    shell::AppBuilder builder;
    builder.plugin(shell::make_clipboard_plugin())
        .plugin(shell::make_global_shortcut_plugin(hotkey::on_global_shortcut))
        .invoke_handler([&host](shell::App&, shell::Invocation& inv) { return invoke_handler(*host, inv); })
        .setup([&host](shell::App& app) { return setup_app(*host, app); })
        .on_window_event(on_window_event)
        .on_end_request(
            [&host](shell::App& app, const shell::EndRequest&) { host ? quit(*host, app) : app.exit(0); })
        // The page is gone: what it wrote is stored and the store closed, then the instance is given up
        // (at a restart, before the next program starts and claims it).
        .on_finish([&store_host, &store_closed] {
            if (host::Host* h = store_host.load()) store_closed = close_store(*h);
        })
        .on_shutdown([&instance] { instance->release(); });
    for (auto& plugin : extra) builder.plugin(std::move(plugin));

    auto built = builder.build(std::move(ctx));
    if (!built) fatal(built.error());
    std::unique_ptr<shell::App> app = std::move(built.value());
    host = std::make_unique<host::Host>(*app, host::Folders::standard(app->context().identifier));
    storage::open(*host);  // checked and read while the page loads; its first call waits for it
    store_host = host.get();
    instance->on_activate([&app] { window::show_and_focus(app->window(window::kMainWindow)); });
    int code = app->run([&host](shell::App& app, const shell::RunEvent& e) { on_run_event(*host, app, e); });
    app.reset();
    // A store still writing must not see the process's objects destroyed under it.
    if (!store_closed) std::_Exit(code);
    std::exit(code);
}

}  // namespace app
