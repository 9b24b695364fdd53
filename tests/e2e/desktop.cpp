/*
 * Starts and ends the private desktops the tests run the program on: a dbus-daemon on a socket in
 * a temporary folder, optionally with a StatusNotifierWatcher, and an X server on a free display
 * number (Xvfb for one monitor, Xvnc for two), optionally with openbox and trayer. Each
 * constructor starts its processes in order and waits with pump_until for a sign that each one
 * answers. Any wait that runs out returns early and leaves ready() false. The environment variable
 * is set only once the bus or server answers, and the destructors release the helpers before the
 * daemon or server they connect to, then restore the variable.
 */
#include "e2e/desktop.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

namespace e2e {
namespace {

// The watcher's well-known bus name and object path, used both to register a host and to read the
// registered items.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Where a free display number is looked for; scripts/test takes its own below this range.
constexpr int kFirstDisplay = 150, kLastDisplay = 220;

// Reads up to the first NUL byte, which for a text lock file is the whole file; an unreadable path
// gives an empty string, so a search in it simply fails.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::string s;
    std::getline(in, s, '\0');
    return s;
}

// Asks a VNC server (RFB 3.8, no authentication, on a Unix socket) for a screen made of these monitors,
// as a VNC viewer with several monitors does (the ExtendedDesktopSize extension); the server then has
// one RandR output and monitor for each. False when the server did not take the request.
bool set_vnc_layout(const std::string& socket_path, const std::vector<Geometry>& monitors) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
    // Fails while Xvnc has not yet created its socket, so the caller waits for the path to exist
    // first.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    // get reads exactly n bytes, looping over short reads; an end of stream or an error gives an
    // empty string, which every check below treats as failure.
    auto get = [fd](std::size_t n) {
        std::string b(n, '\0');
        for (std::size_t got = 0; got < n;) {
            ssize_t r = ::read(fd, b.data() + got, n - got);
            if (r <= 0) return std::string();
            got += static_cast<std::size_t>(r);
        }
        return b;
    };
    // put succeeds only when the whole buffer went out in one write.
    auto put = [fd](const std::string& b) { return ::write(fd, b.data(), b.size()) == ssize_t(b.size()); };
    // u16 and u32 encode big-endian, the byte order RFB uses; be32 decodes the same order.
    auto u16 = [](unsigned v) { return std::string{char(v >> 8), char(v)}; };
    auto u32 = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    auto be32 = [](const std::string& b, std::size_t at) {
        return std::uint32_t(std::uint8_t(b[at])) << 24 | std::uint32_t(std::uint8_t(b[at + 1])) << 16 |
               std::uint32_t(std::uint8_t(b[at + 2])) << 8 | std::uint8_t(b[at + 3]);
    };

    // Version handshake: the server sends its 12-byte version string and the client answers with
    // the same one.
    if (get(12) != "RFB 003.008\n" || !put("RFB 003.008\n")) return false;
    const std::string count = get(1);
    // The server lists its security types as a count byte and then that many bytes; type 1 (None)
    // must be among them.
    if (count.empty() || get(std::uint8_t(count[0])).find('\x01') == std::string::npos) return false;
    if (!put("\x01") || get(4) != std::string(4, '\0')) return false;  // security "None", accepted
    // ClientInit with the shared flag set, so other clients' connections stay up.
    if (!put("\x01")) return false;                                    // shared
    const std::string init = get(24);  // ServerInit: size, pixel format, then the desktop's name
    if (init.size() != 24) return false;
    // The desktop name has to be read off the stream before the next messages, though its text is
    // not used; a zero length needs no read.
    if (const std::uint32_t name_length = be32(init, 20); name_length > 0 && get(name_length).empty())
        return false;
    // SetEncodings: raw and ExtendedDesktopSize (-308), then SetDesktopSize with the monitors.
    std::string msg = std::string{2, 0} + u16(2) + u32(0) + u32(std::uint32_t(-308));
    // The requested screen is the bounding box of all monitors: for kLeft and kRight that is 2304
    // wide (1280 + 1024) and 800 high.
    int width = 0, height = 0;
    for (const Geometry& m : monitors) {
        width = std::max(width, m.x + m.width);
        height = std::max(height, m.y + m.height);
    }
    // SetDesktopSize: type 251, padding, width, height, the screen count as a single byte, then
    // padding.
    msg += std::string{char(251), 0} + u16(width) + u16(height) + char(monitors.size()) + '\0';
    std::uint32_t id = 1;
    // Each screen: an id counted up from 1, its position and size, and flags 0.
    for (const Geometry& m : monitors)
        msg += u32(id++) + u16(m.x) + u16(m.y) + u16(m.width) + u16(m.height) + u32(0);
    // Only the sending is checked here; the caller confirms the layout by watching the screen
    // size.
    return put(msg);
}

}  // namespace

// If the socket file never appears, the constructor returns with ready_ false and
// DBUS_SESSION_BUS_ADDRESS untouched.
PrivateBus::PrivateBus(Kind kind) {
    const std::string socket = dir_.path() + "/bus";
    daemon_ = std::make_unique<Process>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" PLENORA_TEST_BUS_CONFIG, "--nofork",
                                 "--nopidfile", "--address=unix:path=" + socket});
    if (!pump_until([&] { return std::filesystem::exists(socket); })) return;
    address_ = "unix:path=" + socket;
    // Set before the watcher starts, so status-notifier-watcher connects to this bus.
    env_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address_);
    if (kind == WithPanel) {
        watcher_ = std::make_unique<Process>(std::vector<std::string>{"/usr/bin/status-notifier-watcher"});
        // The watcher may own its name a moment before it answers on it: ask until it does.
        if (!pump_until([&] {
                // A zero exit code from gdbus means the watcher replied, so success here both
                // registers the host and proves the watcher answers.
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

// The watcher goes first, then the daemon it is connected to; only then is the address variable
// restored.
PrivateBus::~PrivateBus() {
    watcher_.reset();
    daemon_.reset();
    env_.reset();
}

// Passes --address itself, so the call reaches this bus whatever the environment holds; the
// trailing -- lets an argument such as -1 pass as a value.
Output PrivateBus::call(const std::string& dest, const std::string& path, const std::string& method,
                        const std::vector<std::string>& args) {
    std::vector<std::string> argv{"gdbus",         "call", "--address", address_, "--dest", dest,
                                  "--object-path", path,   "--method",  method,   "--"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

// Reads RegisteredSNIEntries and takes the first (service, path) pair from gdbus's printed
// variant, as in the sample below; a failed call or an empty list gives none.
std::optional<TrayItem> PrivateBus::registered_item() {
    auto out = call(kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties.Get",
                    {"org.kde.StatusNotifierWatcher", "RegisteredSNIEntries"});
    // (<[(':1.3', '/StatusNotifierItem')]>,)
    std::smatch m;
    static const std::regex entry(R"(\('([^']+)', '([^']+)'\))");
    if (out.code != 0 || !std::regex_search(out.out, m, entry)) return std::nullopt;
    return TrayItem{m[1], m[2]};
}

BareDisplay::BareDisplay(Monitors monitors, WindowManager wm, Tray tray) {
    const std::string vnc_socket = dir_.path() + "/vnc";
    if (monitors == One) {
        // start_server adds the display number right after the program path.
        if (!start_server({"/usr/bin/Xvfb", "-screen", "0", "1280x800x24", "-nolisten", "tcp"})) return;
    } else {
        // Xvnc takes no TCP port (-rfbport -1) but a Unix socket in the private folder, which
        // set_vnc_layout connects to.
        if (!start_server({"/usr/bin/Xvnc", "-geometry", "1280x800", "-depth", "24", "-SecurityTypes", "None",
                           "-rfbport", "-1", "-rfbunixpath", vnc_socket, "-nolisten", "tcp", "-Log",
                           "*:stderr:0"})) {
            return;
        }
        if (!pump_until([&] { return std::filesystem::exists(vnc_socket); })) return;
        if (!set_vnc_layout(vnc_socket, {kLeft, kRight})) return;
        // Applied once the screen has grown to hold both.
        const std::string size = std::to_string(kRight.x + kRight.width) + "x" + std::to_string(kLeft.height);
        if (!pump_until(
                [&] { return run({"xdpyinfo"}).out.find("dimensions:    " + size) != std::string::npos; }))
            return;
    }
    // openbox counts as up once xprop finds _NET_SUPPORTING_WM_CHECK on the root window with a
    // window id.
    if (wm == Openbox) {
        wm_ = std::make_unique<Process>(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"});
        ready_ = pump_until([] {
            return run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") !=
                   std::string::npos;
        });
    } else {
        ready_ = true;
    }
    // The tray starts only on a display that is already ready, so ready_ ends false if either the
    // window manager or the tray never appears.
    if (ready_ && tray == WithTray) {
        tray_ = std::make_unique<Process>(
            std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                                     "--width", "120", "--height", "24", "--SetDockType", "true"});
        // There once its panel is mapped (it owns the tray selection before).
        ready_ = pump_until([] {
            return run({"xwininfo", "-root", "-tree"}).out.find("(\"panel\" \"trayer\")") !=
                   std::string::npos;
        });
    }
}

void BareDisplay::end_desktop() {
    // SIGTERM goes to all three before any is released, so they end together rather than one after
    // another; a null helper (no tray, no window manager) is skipped.
    for (Process* p : {tray_.get(), wm_.get(), server_.get()})
        if (p) ::kill(p->pid(), SIGTERM);
    tray_.reset();
    wm_.reset();
    server_.reset();
}

bool BareDisplay::start_server(const std::vector<std::string>& argv_without_display) {
    // Tries each number from kFirstDisplay to kLastDisplay, skipping any with a lock file or
    // socket, and stops at the first server that turns out to be ours.
    for (int n = kFirstDisplay; n <= kLastDisplay && !server_; ++n) {
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        if (std::filesystem::exists(lock) ||
            std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
            continue;
        }
        std::vector<std::string> argv = argv_without_display;
        // The display goes right after the program path, e.g. Xvfb :150 -screen 0 ....
        argv.insert(argv.begin() + 1, ":" + std::to_string(n));
        auto server = std::make_unique<Process>(argv);
        // Ours once the lock names our process; another server that took the number first makes ours end.
        const std::string pid = std::to_string(server->pid());
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        auto ours = [&] {
            return read_file(lock).find(pid) != std::string::npos && std::filesystem::exists(socket);
        };
        // The wait ends early when the server exits, having lost the number; only a server still
        // running with its pid in the lock is kept, otherwise the next number is tried.
        if (pump_until([&] { return !server->running() || ours(); }) && server->running()) {
            server_ = std::move(server);
            env_ = std::make_unique<ScopedEnv>("DISPLAY", ":" + std::to_string(n));
        }
    }
    return server_ != nullptr;
}

// Helpers first, then the server, and DISPLAY is restored last.
BareDisplay::~BareDisplay() {
    tray_.reset();
    wm_.reset();
    server_.reset();
    env_.reset();
}

}  // namespace e2e
