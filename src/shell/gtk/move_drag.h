#pragma once
// Moving the window by the page's title bar: the window manager takes the pointer and moves the window
// until the button goes up. The page asks after its press event has reached it, so the button may be up
// already, or go up before the window manager has taken the pointer; a move started then would follow
// the pointer until the next click. So no move starts when the button is up, and when it goes up the
// move is cancelled (_NET_WM_MOVERESIZE_CANCEL), which ends one that missed the release and does nothing
// to one that ended on it.
#include <gtk/gtk.h>

#include <memory>

namespace shell::gtk {

// Starts a move of `window` with the first button when it is held; `alive` is false once the window is
// gone.
void begin_move_drag(GtkWindow* window, std::shared_ptr<bool> alive);

}  // namespace shell::gtk
