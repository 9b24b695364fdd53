// Foreground window and its process through the window manager's EWMH properties, key injection
// through the XTest extension, pointer position from the root window.
#include "platform/desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include "platform/linux/x_connection.h"

namespace platform {
namespace {

// Reads the first 32-bit item of a property of the given type; none when it is absent or malformed.
std::optional<unsigned long> first_cardinal(::Display* dpy, ::Window window, const char* property,
                                            Atom type) {
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    Atom atom = XInternAtom(dpy, property, True);
    if (atom == None) return std::nullopt;
    int rc = XGetWindowProperty(dpy, window, atom, 0, 1, False, type, &actual_type, &actual_format, &count,
                                &remaining, &data);
    std::optional<unsigned long> value;
    if (rc == Success && actual_type == type && actual_format == 32 && count >= 1 && data) {
        // Xlib hands 32-bit items over as longs.
        value = reinterpret_cast<unsigned long*>(data)[0];
    }
    if (data) XFree(data);
    return value;
}

// A window that vanished between the look-up and the read raises BadWindow; that must not end the process.
int ignore_x_errors(::Display*, XErrorEvent*) { return 0; }

class ErrorTrap {
public:
    explicit ErrorTrap(::Display* dpy) : dpy_(dpy), previous_(XSetErrorHandler(ignore_x_errors)) {}
    ~ErrorTrap() {
        XSync(dpy_, False);
        XSetErrorHandler(previous_);
    }

private:
    ::Display* dpy_;
    XErrorHandler previous_;
};

KeySym keysym_of(Key key) {
    switch (key) {
        case Key::Control:
            return XK_Control_L;
        case Key::V:
            return XK_v;
    }
    return NoSymbol;
}

}  // namespace

std::optional<WindowId> foreground_window() {
    x11::Connection c;
    if (!c.display()) return std::nullopt;
    ErrorTrap trap(c.display());
    auto active =
        first_cardinal(c.display(), DefaultRootWindow(c.display()), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!active || *active == None) return std::nullopt;
    return static_cast<WindowId>(*active);
}

std::uint32_t window_process_id(WindowId window) {
    x11::Connection c;
    if (!c.display() || window == 0) return 0;
    ErrorTrap trap(c.display());
    auto pid = first_cardinal(c.display(), static_cast<::Window>(window), "_NET_WM_PID", XA_CARDINAL);
    return pid ? static_cast<std::uint32_t>(*pid) : 0;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(getpid()); }

int send_keys(std::span<const KeyEvent> events) {
    x11::Connection c;
    ::Display* dpy = c.display();
    if (!dpy) return 0;
    int ignored = 0;
    if (!XTestQueryExtension(dpy, &ignored, &ignored, &ignored, &ignored)) return 0;
    ErrorTrap trap(dpy);
    int accepted = 0;
    for (const KeyEvent& e : events) {
        KeyCode code = XKeysymToKeycode(dpy, keysym_of(e.key));
        // A key the keyboard map lacks cannot be typed; it counts as refused.
        if (code == 0) continue;
        if (XTestFakeKeyEvent(dpy, code, e.down ? True : False, CurrentTime) != 0) ++accepted;
    }
    XFlush(dpy);
    return accepted;
}

std::optional<std::pair<int, int>> cursor_position() {
    x11::Connection c;
    ::Display* dpy = c.display();
    if (!dpy) return std::nullopt;
    ::Window root = None, child = None;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask)) {
        // The pointer is on another screen of this display: its coordinates are not ours to give.
        return std::nullopt;
    }
    return std::pair{root_x, root_y};
}

}  // namespace platform
