#pragma once
// The tray icon of the GTK backend: a GtkStatusIcon (XEmbed system tray) with a popup menu.
#include <optional>
#include <string_view>

#include "shell/shell.h"

namespace shell::gtk {

// Builds the tray icon and its menu. Main thread. The icon lives until the process ends, so `app` must
// too. When no tray manager runs yet this still succeeds: the icon is embedded once a tray appears.
//
// Events reported through cfg.on_icon_event:
//   - Click (Down on button press, Up on release) for the left, middle and right buttons;
//   - DoubleClick for the second press of a double click (after its own Click Down);
//   - Move while the pointer rests over the icon (GTK reports it through the tooltip query, so only when
//     the icon has a tooltip). GtkStatusIcon gives no enter or leave notification: Enter and Leave are
//     never reported.
// The menu opens on the release of the right button, and of the left one when cfg.menu_on_left_click.
Result<void> build_status_icon(App& app, TrayIconConfig cfg);

// The on-screen rectangle of the icon built with this id; nullopt while it is not embedded in a tray.
std::optional<Rect> status_icon_area(std::string_view id);

}  // namespace shell::gtk
