#include "e2e/desktop.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

namespace e2e {
namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Where a free display number is looked for; scripts/test takes its own below this range.
constexpr int kFirstDisplay = 150, kLastDisplay = 220;

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::string s;
    std::getline(in, s, '\0');
    return s;
}

}  // namespace

PrivateBus::PrivateBus(Kind kind) {
    const std::string socket = dir_.path() + "/bus";
    daemon_ = std::make_unique<Process>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" PLENORA_TEST_BUS_CONFIG, "--nofork",
                                 "--nopidfile", "--address=unix:path=" + socket});
    if (!pump_until([&] { return std::filesystem::exists(socket); })) return;
    address_ = "unix:path=" + socket;
    env_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address_);
    if (kind == WithPanel) {
        watcher_ = std::make_unique<Process>(std::vector<std::string>{"/usr/bin/status-notifier-watcher"});
        // The watcher may own its name a moment before it answers on it: ask until it does.
        if (!pump_until([&] {
                return call(kWatcher, kWatcherPath,
                            "org.kde.StatusNotifierWatcher.RegisterStatusNotifierHost",
                            {"org.kde.StatusNotifierHost-e2e"})
                           .code == 0;
            })) {
            return;
        }
    }
    ready_ = true;
}

PrivateBus::~PrivateBus() {
    watcher_.reset();
    daemon_.reset();
    env_.reset();
}

Output PrivateBus::call(const std::string& dest, const std::string& path, const std::string& method,
                        const std::vector<std::string>& args) {
    std::vector<std::string> argv{"gdbus",         "call", "--address", address_, "--dest", dest,
                                  "--object-path", path,   "--method",  method,   "--"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

std::optional<TrayItem> PrivateBus::registered_item() {
    auto out = call(kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties.Get",
                    {"org.kde.StatusNotifierWatcher", "RegisteredSNIEntries"});
    // (<[(':1.3', '/StatusNotifierItem')]>,)
    std::smatch m;
    static const std::regex entry(R"(\('([^']+)', '([^']+)'\))");
    if (out.code != 0 || !std::regex_search(out.out, m, entry)) return std::nullopt;
    return TrayItem{m[1], m[2]};
}

BareDisplay::BareDisplay() {
    for (int n = kFirstDisplay; n <= kLastDisplay && !server_; ++n) {
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        if (std::filesystem::exists(lock) ||
            std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
            continue;
        }
        auto server = std::make_unique<Process>(std::vector<std::string>{
            "/usr/bin/Xvfb", ":" + std::to_string(n), "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        // Ours once the lock names our process; another server that took the number first makes ours end.
        const std::string pid = std::to_string(server->pid());
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        auto ours = [&] {
            return read_file(lock).find(pid) != std::string::npos && std::filesystem::exists(socket);
        };
        if (pump_until([&] { return !server->running() || ours(); }) && server->running()) {
            server_ = std::move(server);
            env_ = std::make_unique<ScopedEnv>("DISPLAY", ":" + std::to_string(n));
        }
    }
    if (!server_) return;
    wm_ = std::make_unique<Process>(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"});
    ready_ = pump_until([] {
        return run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") != std::string::npos;
    });
}

BareDisplay::~BareDisplay() {
    wm_.reset();
    server_.reset();
    env_.reset();
}

}  // namespace e2e
