#pragma once
// The XEmbed way of showing a tray icon: a GtkStatusIcon, embedded by the X11 system tray that owns the
// selection _NET_SYSTEM_TRAY_S<screen> (now or once one appears).
//
// Events reported through the program's icon handler:
//   - Click (Down on button press, Up on release) for the left, middle and right buttons;
//   - DoubleClick for the second press of a double click (after its own Click Down);
//   - Move while the pointer rests over the icon (GTK reports it through the tooltip query, so only when
//     the icon has a tooltip). GtkStatusIcon gives no enter or leave notification: Enter and Leave are
//     never reported.
// The menu opens on the release of the right button, and of the left one when cfg.menu_on_left_click.
#include <gtk/gtk.h>

#include <optional>

#include "shell/gtk/tray_icon.h"

namespace shell::gtk {

class StatusIcon {
public:
    // Fails only when GTK cannot make the icon. `t` outlives the icon.
    static Result<std::unique_ptr<StatusIcon>> create(TrayIcon& t);
    ~StatusIcon();
    StatusIcon(const StatusIcon&) = delete;
    StatusIcon& operator=(const StatusIcon&) = delete;

    void set_visible(bool visible);
    bool visible() const;
    // Whether a tray has embedded it (and it is visible).
    bool embedded() const;
    // The on-screen rectangle; empty while it is not embedded.
    Rect area() const;

private:
    explicit StatusIcon(TrayIcon& t) : t_(t) {}
    TrayIcon& t_;
    GtkStatusIcon* icon_ = nullptr;

    friend struct StatusIconSignals;
};

}  // namespace shell::gtk
