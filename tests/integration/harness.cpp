#include "harness.h"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/dispatcher.h"
#include "hotkey/commands.h"
#include "runtime/runtime.h"
#include "shell/permissions.h"
#include "storage/commands.h"

namespace harness {

LoopbackServer::LoopbackServer(std::string page) : page_(std::move(page)) {
    // The zero-initialised address has port 0, so the kernel chooses a free port and getsockname
    // reads it back into port_.
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 16);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread starts last because serve() reads fd_, which must already be listening.
    thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
    // stop_ is set before the socket is shut down so that the accept() woken by shutdown returns
    // from serve() instead of looping again.
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
}

std::vector<std::string> LoopbackServer::paths() const {
    // Copied under the lock because serve() appends from its own thread.
    std::lock_guard lock(m_);
    return paths_;
}

void LoopbackServer::serve() {
    while (!stop_) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) {
            if (stop_) return;
            continue;
        }
        std::string req;
        char buf[4096];
        // Reads only up to the blank line that ends the headers, or until the peer closes; a
        // request body is never read.
        while (req.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0) break;
            req.append(buf, static_cast<size_t>(n));
        }
        auto sp1 = req.find(' ');
        auto sp2 = req.find(' ', sp1 + 1);
        // The path lies between the first two spaces: "GET /page.html HTTP/1.0" gives
        // "/page.html"; with no space at all it is empty.
        std::string path = sp1 == std::string::npos ? "" : req.substr(sp1 + 1, sp2 - sp1 - 1);
        {
            std::lock_guard lock(m_);
            paths_.push_back(path);
        }
        // Only the exact path is the page, so "/page.html?x=1" is answered "ok".
        bool is_page = path == "/page.html";
        std::string body = is_page ? page_ : "ok";
        // Access-Control-Allow-Origin lets pages from the framework's origin fetch here, and
        // Content-Length with Connection: close tells the client where the single response ends.
        std::string head =
            "HTTP/1.0 200 OK\r\nContent-Type: " +
            std::string(is_page ? "text/html; charset=utf-8" : "text/plain") +
            "\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n";
        std::string out = head + body;
        (void)!write(c, out.data(), out.size());
        close(c);
    }
}

shell::Context fixture_context(std::string url) {
    shell::Context ctx;
    ctx.product_name = "Shell Fixture";
    ctx.version = "9.8.7";
    ctx.identifier = "com.example.shell-fixture";
    shell::WindowConfig w;
    w.label = "main";
    w.url = std::move(url);
    w.title = "Shell Fixture";
    w.width = 280;
    w.height = 540;
    w.min_size = {{260, 400}};
    w.decorations = false;
    w.always_on_top = true;
    ctx.windows.push_back(w);
    ctx.csp = kFixtureCsp;
    ctx.capabilities.push_back(shell::Capability{
        "default",
        {"main"},
        true,
        {"app:default", "event:default", "image:default", "menu:default", "path:default", "resources:default",
         "tray:default", "webview:default", "window:default", "clipboard:write-text", "window:hide",
         "window:show", "window:minimize", "window:set-focus", "window:set-size", "window:set-position",
         "window:set-always-on-top", "window:start-dragging"}});
    ctx.assets = fixture_assets();
    // The icons come from the program's own manifest context, so the fixture shows the real icon
    // set.
    ctx.icons = manifest::build_app_context().icons;
    return ctx;
}

shell::Json FixtureApp::wait_for_report(std::chrono::milliseconds limit) {
    // The time-out result is ignored; on time-out the report is still null and is returned as it
    // is.
    support::pump_until([this] { return !report->is_null(); }, limit);
    return *report;
}

namespace {

// Web view data of apps that did not ask for a folder of their own; removed at exit.
const std::string& scratch_root() {
    static support::TempDir dir("fixture");
    return dir.path();
}

// The most resident memory since the last call (kB), and resident memory now; the peak starts over.
shell::Json peak_memory() {
    std::ifstream status("/proc/self/status");
    shell::Json out = shell::Json::object();
    for (std::string line; std::getline(status, line);) {
        // substr(6) leaves text such as "   1234 kB", and stol skips the leading spaces and stops
        // at " kB", giving 1234.
        if (line.starts_with("VmHWM:")) out["peak"] = std::stol(line.substr(6));
        if (line.starts_with("VmRSS:")) out["resident"] = std::stol(line.substr(6));
    }
    // Writing 5 to clear_refs resets the kernel's VmHWM peak to the current resident size, so the
    // next call measures a new interval.
    std::ofstream("/proc/self/clear_refs") << "5";
    return out;
}

}  // namespace

ProgramApp build_program_app(const std::string& url, ProgramOptions options) {
    ProgramApp f;
    auto report = f.report;
    static int counter = 0;
    // Each call without a folder gets its own numbered folder, program1, program2 and so on, so
    // the web view data of earlier apps is not reused.
    const std::string data =
        options.data_dir.empty() ? scratch_root() + "/program" + std::to_string(++counter) : options.data_dir;
    // The handler is built before the Host exists and holds only a weak reference to it; the slot
    // is filled after the build, and once the Host is gone the lock fails and commands are
    // declined.
    auto host_slot = std::make_shared<std::weak_ptr<host::Host>>();
    shell::AppBuilder builder;
    if (options.global_shortcuts)
        builder.plugin(shell::make_global_shortcut_plugin(hotkey::on_global_shortcut));
    builder.data_dirs(data, data + "-cache")
        .invoke_handler([report, host_slot](shell::App& app, shell::Invocation& call) {
            // "report" is answered before the Host lookup, so it works even with no Host.
            if (call.command == "report") {
                *report = call.args.value("result", shell::Json());
                call.reply.resolve(nullptr);
                return true;
            }
            auto host = host_slot->lock();
            return host && app::invoke_handler(*host, call);
        });
    if (options.page_storage) {
        builder.on_shutdown([host_slot] {
            // Storage is closed only if the Host still exists when the app shuts down.
            if (auto host = host_slot->lock()) storage::close(*host);
        });
    }
    auto built = builder.build(fixture_context(url));
    // On a failed build the struct is returned with an empty app, and the test checks for that.
    if (!built) return f;
    f.app = std::move(built.value());
    const std::string host_dir = options.host_dir.empty() ? data + "-host" : options.host_dir;
    f.host = std::make_shared<host::Host>(*f.app, host::Folders::inside(host_dir));
    *host_slot = f.host;
    if (options.page_storage) storage::open(*f.host);
    return f;
}

shell::Result<FixtureApp> build_fixture_app(shell::Context ctx, FixtureOptions options) {
    FixtureApp f;
    static int counter = 0;
    std::string data =
        options.data_dir.empty() ? scratch_root() + "/data" + std::to_string(++counter) : options.data_dir;
    auto report = f.report;
    auto events = f.events;
    auto notes = f.notes;
    auto kept = std::make_shared<shell::Json>();
    bool prevent_close = options.prevent_close;
    shell::AppBuilder builder;
    builder.data_dirs(data, data + "-cache")
        .invoke_handler([report, notes, kept](shell::App& app, shell::Invocation& call) {
            const auto& c = call.command;
            if (c == "report") {
                *report = call.args.value("result", shell::Json());
                call.reply.resolve(nullptr);
            } else if (c == "echo") {
                call.reply.resolve(call.args);
            } else if (c == "fast") {
                call.reply.resolve("fast");
            } else if (c == "slow") {
                // Reply and runtime are passed as coroutine parameters rather than captures, so
                // they live in the coroutine frame after the lambda temporary is destroyed.
                app.runtime().spawn([](shell::Reply reply, rt::Runtime& runtime) -> rt::Task<void> {
                    co_await runtime.sleep(std::chrono::milliseconds(500));
                    reply.resolve("slow");
                }(call.reply, app.runtime()));
            } else if (c == "fail") {
                call.reply.reject("失败: 原因");
            } else if (c == "note") {
                notes->push_back(call.args.value("n", -1));
                call.reply.resolve(nullptr);
            } else if (c == "text") {
                // The same text every time, as a store that did not change answers it.
                static const std::string text = [] {
                    std::string t;
                    // 3u << 20 is 3 MiB; the loop stops at the first line that reaches it, so the
                    // text is a little longer.
                    for (int i = 0; t.size() < (3u << 20); ++i) t += "模板 " + std::to_string(i) + "\n";
                    return t;
                }();
                call.reply.resolve(text);
            } else if (c == "keep") {
                *kept = std::move(call.args);
                call.reply.resolve(nullptr);
            } else if (c == "compare") {
                auto text = call.args.value("text", std::string());
                // Parsed without exceptions so that malformed text cannot throw out of the
                // handler.
                call.reply.resolve(shell::Json::parse(text, nullptr, false) == *kept);
            } else if (c == "clock") {
                call.reply.resolve(g_get_monotonic_time());
            } else if (c == "peak") {
                call.reply.resolve(peak_memory());
            } else if (c == "quit") {
                app.exit(call.args.value("code", 0));
                call.reply.resolve(nullptr);
            } else {
                // Returning false tells the framework that this handler did not handle the
                // command.
                return false;
            }
            return true;
        })
        .on_window_event([events, prevent_close](shell::Window& w, const shell::WindowEvent& e) {
            events->push_back(e.kind);
            // prevent_close is a copy taken when the app is built, so changing options afterwards
            // has no effect.
            if (e.kind == shell::WindowEvent::Kind::CloseRequested && prevent_close) e.prevent_close();
        });
    auto built = builder.build(std::move(ctx));
    if (!built) return shell::fail(built.error());
    f.app = std::move(built.value());
    return f;
}

}  // namespace harness
