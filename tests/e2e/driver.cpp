/*
 * Implements the tests' two handles on the program: XSession, an Xlib connection that finds a
 * process's windows by _NET_WM_PID and reads their properties, and Plenora, which starts the
 * binary with a private profile and questions its element probe over a Unix socket. XSession's
 * property readers share one pattern (XGetWindowProperty, copy out, XFree), and cardinals is the
 * base that atom_list, active_window, has_decorations and tray_icon_of build on. windows_of,
 * is_viewable and pixel call XSync first, so earlier requests of this connection have been
 * processed. Plenora releases its Process before the TempDir holding its profile.
 */
#include "e2e/driver.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "e2e/probe/probe_protocol.h"

// The POSIX process environment, scanned below for inherited XDG variables.
extern char** environ;

namespace e2e {

// --- Display --------------------------------------------------------------------------------------

namespace {
// Windows of other clients come and go while we look at them: a vanished window is not an error here.
int ignore_x_errors(::Display*, XErrorEvent*) { return 0; }
// Nor does a test end when the X server it looks at ends (as a test of the program's end may make it):
// Xlib's calls on the broken connection then fail at once.
int ignore_io_error(::Display*) { return 0; }
// The IO error exit handler: doing nothing here keeps the test binary alive where Xlib's default
// exit handler would exit it.
void keep_running(::Display*, void*) {}
}  // namespace

// Throws when DISPLAY names no reachable server; the error handlers are process-wide, the exit
// handler belongs to this connection.
XSession::XSession() : dpy_(XOpenDisplay(nullptr)) {
    if (!dpy_) throw std::runtime_error("cannot open the X display (is DISPLAY set?)");
    XSetErrorHandler(ignore_x_errors);
    XSetIOErrorHandler(ignore_io_error);
    XSetIOErrorExitHandler(dpy_, keep_running, nullptr);
}
XSession::~XSession() { XCloseDisplay(dpy_); }

namespace {

// Reads the first item of _NET_WM_PID; Xlib returns format-32 data as an array of long, hence the
// cast. A missing property or one of another type gives none.
std::optional<long> pid_of(::Display* dpy, Window w) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    Atom prop = XInternAtom(dpy, "_NET_WM_PID", False);
    if (XGetWindowProperty(dpy, w, prop, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) !=
            Success ||
        !data || n == 0) {
        if (data) XFree(data);
        return std::nullopt;
    }
    long pid = *reinterpret_cast<long*>(data);
    XFree(data);
    return pid;
}

// Walks the tree depth-first and keeps every window whose _NET_WM_PID equals pid, in tree order;
// windows more than five levels below the root are never looked at.
void collect(::Display* dpy, Window w, pid_t pid, std::vector<Window>& out, int depth) {
    if (auto p = pid_of(dpy, w); p && *p == pid) out.push_back(w);
    if (depth > 4) return;
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return;
    for (unsigned i = 0; i < n; ++i) collect(dpy, children[i], pid, out, depth + 1);
    if (children) XFree(children);
}

}  // namespace

std::vector<Window> XSession::windows_of(pid_t pid) {
    std::vector<Window> out;
    XSync(dpy_, False);
    collect(dpy_, DefaultRootWindow(dpy_), pid, out, 0);
    return out;
}

// Reads up to 1024 32-bit units of _NET_WM_NAME as UTF8_STRING; a window without it gives an empty
// string.
std::string XSession::title(Window w) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    Atom prop = XInternAtom(dpy_, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(dpy_, "UTF8_STRING", False);
    std::string t;
    if (XGetWindowProperty(dpy_, w, prop, 0, 1024, False, utf8, &type, &format, &n, &after, &data) ==
            Success &&
        data) {
        t.assign(reinterpret_cast<char*>(data), n);
        XFree(data);
    }
    return t;
}

std::optional<Window> XSession::window_titled(pid_t pid, const std::string& t) {
    for (Window w : windows_of(pid))
        if (title(w) == t) return w;
    return std::nullopt;
}

bool XSession::is_viewable(Window w) {
    XWindowAttributes a;
    XSync(dpy_, False);
    // A destroyed window fails XGetWindowAttributes, its error swallowed by the handler, and
    // counts as not viewable.
    return XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable;
}

bool XSession::is_open_menu(Window w) {
    if (!is_viewable(w)) return false;
    for (const auto& type : atom_list(w, "_NET_WM_WINDOW_TYPE")) {
        if (type == "_NET_WM_WINDOW_TYPE_POPUP_MENU" || type == "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU")
            return true;
    }
    return false;
}

// The origin is translated to root coordinates, so a framed window reports its client area, not
// the frame; an unknown window gives all zeros.
Geometry XSession::geometry(Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy_, w, &a)) return {};
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
    return {x, y, a.width, a.height};
}

// Only format-32 data is returned, at most 1024 items; a type of 0 reads any type, and an 8- or
// 16-bit or mismatching property gives an empty list.
std::vector<long> XSession::cardinals(Window w, const char* property, Atom type_wanted) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::vector<long> out;
    Atom prop = XInternAtom(dpy_, property, False);
    if (XGetWindowProperty(dpy_, w, prop, 0, 1024, False, type_wanted ? type_wanted : AnyPropertyType, &type,
                           &format, &n, &after, &data) == Success &&
        data) {
        if (format == 32) {
            auto* v = reinterpret_cast<long*>(data);
            out.assign(v, v + n);
        }
        XFree(data);
    }
    return out;
}

std::vector<std::string> XSession::atom_list(Window w, const char* property) {
    std::vector<std::string> out;
    for (long a : cardinals(w, property, XA_ATOM)) {
        // Names the server cannot give back are skipped.
        char* name = XGetAtomName(dpy_, static_cast<Atom>(a));
        if (name) {
            out.emplace_back(name);
            XFree(name);
        }
    }
    return out;
}

bool XSession::has_decorations(Window w) {
    // _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status; bit 2 of flags = decorations set.
    auto hints = cardinals(w, "_MOTIF_WM_HINTS");
    // With fewer than three fields or the decorations flag unset the window manager decides,
    // counted as decorated; otherwise, e.g. hints {2, 0, 0}, a zero decorations field means
    // undecorated.
    if (hints.size() < 3 || !(hints[0] & 2)) return true;
    return hints[2] != 0;
}

std::optional<std::pair<int, int>> XSession::min_size(Window w) {
    XSizeHints hints;
    long supplied = 0;
    // None unless WM_NORMAL_HINTS exists and sets PMinSize.
    if (!XGetWMNormalHints(dpy_, w, &hints, &supplied) || !(hints.flags & PMinSize)) return std::nullopt;
    return std::pair{hints.min_width, hints.min_height};
}

std::optional<Window> XSession::active_window() {
    auto v = cardinals(DefaultRootWindow(dpy_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    // 0 in _NET_ACTIVE_WINDOW means no window is active.
    if (v.empty() || v[0] == 0) return std::nullopt;
    return static_cast<Window>(v[0]);
}

void XSession::request_close(Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy_, "_NET_CLOSE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = CurrentTime;
    ev.xclient.data.l[1] = 2;  // source: a pager or taskbar, i.e. the user
    // EWMH close request: a client message to the root with the substructure masks, which the
    // window manager receives, rather than a message sent to the client directly.
    XSendEvent(dpy_, DefaultRootWindow(dpy_), False, SubstructureNotifyMask | SubstructureRedirectMask, &ev);
    // Flushed because no call here waits for a reply that would send it.
    XFlush(dpy_);
}

std::optional<Window> XSession::tray_icon_of(pid_t pid) {
    // The icon is an XEmbed client: a window of ours that carries _XEMBED_INFO and is mapped in the tray.
    for (Window w : windows_of(pid)) {
        if (cardinals(w, "_XEMBED_INFO").empty()) continue;
        // An XEmbed window the tray has not mapped yet is skipped.
        if (is_viewable(w)) return w;
    }
    return std::nullopt;
}

std::optional<unsigned long> XSession::pixel(Window w, int x, int y) {
    XSync(dpy_, False);
    XImage* img = XGetImage(dpy_, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return std::nullopt;
    unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    // A 1x1 image at the point; the mask keeps the low 24 bits, 0xRRGGBB on the 24-bit displays
    // used here. A point outside the window or an unmapped window gives none.
    return p & 0xffffff;
}

// --- Plenora -------------------------------------------------------------------------------------

Plenora::Plenora(std::vector<std::string> extra_args, std::string profile, std::vector<std::string> launcher,
                 const std::vector<std::string>& extra_env)
    : profile_(std::move(profile)) {
    // Without a given profile a temporary one is made and owned, living as long as this object.
    if (profile_.empty()) {
        own_profile_ = std::make_unique<support::TempDir>("e2e-profile");
        profile_ = own_profile_->path();
    }
    // Only the profile's folders: no XDG setting of ours (but the runtime folder) reaches the program.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        // The key is the text before the first '='; each inherited XDG_ name except
        // XDG_RUNTIME_DIR is listed bare, without a value.
        std::string key(*e, std::strcspn(*e, "="));
        if (key.starts_with("XDG_") && key != "XDG_RUNTIME_DIR") env.push_back(key);
    }
    env.push_back("HOME=" + profile_);
    env.push_back("XDG_CONFIG_HOME=" + profile_ + "/.config");
    env.push_back("XDG_DATA_HOME=" + profile_ + "/.local/share");
    env.push_back("XDG_CACHE_HOME=" + profile_ + "/.cache");
    // The probe socket lives in the profile, so each instance has its own and ask_probe finds it
    // from profile_ alone.
    env.push_back(std::string(kProbeVariable) + "=" + probe_path());
    env.insert(env.end(), extra_env.begin(), extra_env.end());

    // The launcher's words come first, then the binary and its arguments, e.g. {"setsid"} gives
    // setsid PLENORA_BINARY ....
    std::vector<std::string> argv = std::move(launcher);
    argv.push_back(PLENORA_BINARY);
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    process_ = std::make_unique<Process>(argv, Process::Options{.env = env});
    // A failed start throws, so no test drives a program that never ran.
    if (!process_->started()) throw std::runtime_error("cannot start " + argv[0]);
}

// Released explicitly before own_profile_ goes, while the profile folder still exists.
Plenora::~Plenora() { process_.reset(); }

std::string Plenora::probe_path() const { return profile_ + "/element-probe.sock"; }

std::optional<Geometry> Plenora::element_rect(const std::string& selector) const {
    // Parsed without exceptions: an empty or non-JSON answer (no probe, nothing matching) gives
    // none; a missing field counts as 0.
    auto json = nlohmann::json::parse(ask_probe(selector), nullptr, false);
    if (!json.is_object()) return std::nullopt;
    return Geometry{json.value("x", 0), json.value("y", 0), json.value("width", 0), json.value("height", 0)};
}

bool Plenora::page_asked(const std::string& operation) const {
    // Only exactly "true\n" counts as asked; an empty reply from an unreachable probe gives false.
    return ask_probe(kAskedPrefix + operation) == "true\n";
}

std::string Plenora::ask_probe(const std::string& question) const {
    // One question per connection: the question on a line, the answer on a line.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the buffer, into the zeroed address, keeps the path
    // NUL-terminated.
    std::strncpy(address.sun_path, probe_path().c_str(), sizeof address.sun_path - 1);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string line = question + "\n";
        if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
            pollfd p{fd, POLLIN, 0};
            char buf[512];
            // Reads until a newline arrives, the peer closes, or 10 s pass without data; whatever
            // came is returned, so a failure gives an empty or partial reply.
            while (reply.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
                ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0) break;
                reply.append(buf, static_cast<size_t>(n));
            }
        }
    }
    ::close(fd);
    return reply;
}

}  // namespace e2e
