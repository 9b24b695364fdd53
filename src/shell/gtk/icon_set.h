#pragma once
// The program's icon set in the GTK backend. A Linux executable carries no icon of its own: the images the
// program gives the window system are its icon. They become GTK's default window icon list, so every
// window carries them (_NET_WM_ICON: the window list, the task bar, the window switcher), and a tray icon
// that is given no image of its own shows them.
#include <gtk/gtk.h>

#include <span>
#include <vector>

#include "shell/shell.h"

namespace shell::gtk {

// Decodes a PNG image; a new reference.
Result<GdkPixbuf*> pixbuf_from_png(std::span<const unsigned char> png);

// Decodes the context's icon set (compressed like the embedded files) and makes it GTK's default window
// icon list. An empty set leaves GTK's list as it is. Fails when an image cannot be decoded. Main thread.
Result<void> set_default_icons(const std::vector<Asset>& icons);

// GTK's default window icon list, each image a new reference; empty when none is set.
std::vector<GdkPixbuf*> default_icons();

// Of `images`, the one to draw `size` pixels large: the smallest that is at least that large (drawn smaller
// if it must be), else the largest. nullptr for none.
GdkPixbuf* icon_for_size(const std::vector<GdkPixbuf*>& images, int size);

}  // namespace shell::gtk
