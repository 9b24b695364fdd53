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

// Xvfb on a free display number with openbox and no system tray.
class BareDisplay {
public:
    BareDisplay();
    ~BareDisplay();
    bool ready() const { return ready_; }

private:
    std::unique_ptr<Process> server_, wm_;
    std::unique_ptr<ScopedEnv> env_;
    bool ready_ = false;
};

}  // namespace e2e
