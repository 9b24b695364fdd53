#pragma once
// The D-Bus way of showing a tray icon: a StatusNotifierItem (interface org.kde.StatusNotifierItem) on the
// session bus, registered with the StatusNotifierWatcher, its menu exported as com.canonical.dbusmenu
// (libdbusmenu). This is what current desktop panels and the common tray extensions show.
//
// A panel (the host) calls:
//   - Activate(x, y): a left click: Click Down and Up of the left button at (x, y) (the icon's rectangle is
//     not known: empty), and the menu opens there when cfg.menu_on_left_click;
//   - SecondaryActivate(x, y): Click Down and Up of the middle button;
//   - ContextMenu(x, y): Click Down and Up of the right button, and the menu opens there. Most hosts show
//     the exported menu themselves instead; its items reach the program's menu handler alike.
// Scroll is accepted and ignored.
#include <gio/gio.h>

#include <functional>
#include <string>

#include "shell/gtk/tray_icon.h"

namespace shell::gtk {

class SniItem {
public:
    // Exports the item and its menu on `bus` (the session bus, which the menu library uses too) and
    // follows the watcher: it registers with the one that runs now and with every one that appears later.
    // `changed` is called on the main thread whenever wanted() or registered() may have changed.
    // Main thread; `t` outlives the item.
    SniItem(TrayIcon& t, GDBusConnection* bus, std::function<void()> changed);
    ~SniItem();
    SniItem(const SniItem&) = delete;
    SniItem& operator=(const SniItem&) = delete;

    // Whether a watcher runs and reports a host that shows items: then this is the way to show the icon.
    bool wanted() const { return watcher_ && host_ && !refused_; }
    // Whether the running watcher accepted the item.
    bool registered() const { return registered_; }
    const std::string& object_path() const { return path_; }

private:
    friend struct SniCallbacks;

    void probe_watcher();
    void forget_watcher();
    void register_with_watcher();
    void read_host();
    void notify() const;

    TrayIcon& t_;
    GDBusConnection* bus_;
    std::function<void()> changed_;
    std::string path_, menu_path_;
    GVariant* pixmap_ = nullptr;  // a(iiay), built once from the images
    GObject* menu_server_ = nullptr;
    GCancellable* cancel_ = nullptr;
    guint object_id_ = 0, watch_id_ = 0, signal_id_ = 0, retry_source_ = 0;
    int tries_ = 0;  // registrations tried with the running watcher
    // Counts the watcher's comings and goings: late replies meant for a watcher that has gone are dropped.
    unsigned generation_ = 0;
    bool watcher_ = false, host_ = false, registered_ = false, refused_ = false;
};

}  // namespace shell::gtk
