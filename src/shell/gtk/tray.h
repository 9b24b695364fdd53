#pragma once
// The tray icon of the GTK backend. Where a StatusNotifierWatcher with a host runs on the session bus (the
// panels of current desktops and the common tray extensions) the icon is a StatusNotifierItem
// (sni_item.h); elsewhere it is an XEmbed icon (status_icon.h), embedded by an X11 system tray now or
// once one appears. The icon follows the watcher: it moves to D-Bus when one appears (registering with
// every new one) and back to XEmbed when it goes, and is never shown both ways at once.
#include <optional>
#include <string_view>

#include "shell/shell.h"

namespace shell::gtk {

// Builds the tray icon and its menu. Main thread. The icon lives until the process ends, so `app` must
// too. Succeeds also when no tray runs yet; fails when the image cannot be decoded.
Result<void> build_tray_icon(App& app, TrayIconConfig cfg);

// The on-screen rectangle of the XEmbed icon built with this id; nullopt while it is not embedded in a
// tray (or the icon is shown over D-Bus).
std::optional<Rect> status_icon_area(std::string_view id);

}  // namespace shell::gtk
