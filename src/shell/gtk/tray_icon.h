#pragma once
// What the two ways of showing a tray icon share: the program's configuration, its decoded image, the
// menu (one GtkMenu, popped up by us or exported over D-Bus) and the guarded calls of the program's
// handlers.
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace shell::gtk {

class StatusIcon;
class SniItem;

// Shown when neither the tray nor the program has an image, so that the icon is still visible and
// clickable.
inline constexpr const char* kFallbackIconName = "application-x-executable";

struct TrayIcon {
    App* app = nullptr;
    TrayIconConfig cfg;
    // cfg.icon decoded; without one, the program's icon set (icon_set.h). Empty: kFallbackIconName.
    std::vector<GdkPixbuf*> images;
    GtkWidget* menu = nullptr;  // nullptr when the config has no items
    // The item ids, kept apart from the widgets so that a signal carries a stable pointer.
    std::vector<std::unique_ptr<std::string>> item_ids;
    std::pair<int, int> popup_at;  // where popup_menu put the menu last

    std::unique_ptr<StatusIcon> xembed;  // built once it is needed
    std::unique_ptr<SniItem> sni;        // none without a session bus

    TrayIcon();
    ~TrayIcon();
};

// Decodes the image (or takes the program's icon set) and builds the menu; fails when the image cannot be
// decoded.
Result<std::unique_ptr<TrayIcon>> make_tray_icon(App& app, TrayIconConfig cfg);

// Calls the program's icon handler; an exception does not unwind through GTK's C frames.
void emit_icon_event(TrayIcon& t, const TrayIconEvent& ev);

// One click as the tray reports it: Click Down, then Click Up, with the pointer position and the icon's
// rectangle.
void emit_click(TrayIcon& t, TrayIconEvent::Button button, double x, double y, Rect rect);

// Pops the menu up. With a position, its corner is put there (a StatusNotifierItem host says where it was
// clicked); without, at the pointer. `button` and `time` are those of the event that opens it, 0 and
// GDK_CURRENT_TIME when there is none.
void popup_menu(TrayIcon& t, std::optional<std::pair<int, int>> at, guint button, guint32 time);

}  // namespace shell::gtk
