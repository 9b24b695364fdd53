#pragma once
// Desktops other than the test runner's (Xvfb + openbox + trayer, no session bus services): a private
// session bus with or without a panel that speaks StatusNotifierItem, and an X server without any tray.
// Each sets its variable (DBUS_SESSION_BUS_ADDRESS, DISPLAY) for its own life, so that a program started
// meanwhile (and an XSession opened meanwhile) uses it; the old value comes back at the end.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/session.h"

namespace e2e {

using support::ScopedEnv;

// A StatusNotifierItem as the watcher lists it: the owner's bus name and the object path.
struct TrayItem {
    std::string service, path;
};

class PrivateBus {
public:
    enum Kind { Bare, WithPanel };
    // WithPanel: a StatusNotifierWatcher (status-notifier-watcher) with a host registered, as a desktop
    // panel has. Check ready() before use.
    explicit PrivateBus(Kind kind);
    ~PrivateBus();
    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }
    // `gdbus call` on this bus: method is "interface.Method", args in GVariant text form.
    Output call(const std::string& dest, const std::string& path, const std::string& method,
                const std::vector<std::string>& args = {});
    // The first item the watcher lists; none while it lists none.
    std::optional<TrayItem> registered_item();

private:
    Profile dir_;
    std::string address_;
    std::unique_ptr<Process> daemon_, watcher_;
    std::unique_ptr<ScopedEnv> env_;
    bool ready_ = false;
};

// An X server of our own on a free display number, with no system tray: one 1280x800 monitor (Xvfb), or
// two monitors side by side (Xvnc, whose monitors follow the screen layout a VNC client asks for).
class BareDisplay {
public:
    enum Monitors { One, Two };
    enum WindowManager { Openbox, NoWindowManager };
    // WithTray: an XEmbed tray (trayer), as the test runner's desktop has; no longer "bare" then.
    enum Tray { NoTray, WithTray };
    // Two: the primary monitor 1280x800 at (0, 0), the second 1024x768 at (1280, 0).
    static constexpr Geometry kLeft{0, 0, 1280, 800}, kRight{1280, 0, 1024, 768};

    explicit BareDisplay(Monitors monitors = One, WindowManager wm = Openbox, Tray tray = NoTray);
    ~BareDisplay();
    bool ready() const { return ready_; }
    // Ends the X server, as the end of a desktop session does: its clients' connections break.
    void end_server() { server_.reset(); }
    // Ends the tray, the window manager and the X server at the same moment (SIGTERM to each), as a
    // logout that ends the whole session does; returns once each has ended.
    void end_desktop();

private:
    bool start_server(const std::vector<std::string>& argv_without_display);
    Profile dir_;
    std::unique_ptr<Process> server_, wm_, tray_;
    std::unique_ptr<ScopedEnv> env_;
    bool ready_ = false;
};

}  // namespace e2e
