#include "shell/gtk/display_loss.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "shell/gtk/end_watchdog.h"

namespace shell::gtk {
namespace {

// Xlib calls this on whichever thread found a connection broken (GDK's, a library's or the platform
// layer's); when it returns, Xlib ends the process from that thread, or, told not to, the caller goes on
// with what the server never answered.
int on_io_error(::Display*) { watchdog::hold_this_thread(); }

}  // namespace

void take_display_loss(GdkDisplay* display) {
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    watchdog::watch_connection(ConnectionNumber(gdk_x11_display_get_xdisplay(display)));
    XSetIOErrorHandler(on_io_error);
}

void check_display(GdkDisplay* display) {
    if (display && GDK_IS_X11_DISPLAY(display)) XSync(gdk_x11_display_get_xdisplay(display), False);
}

}  // namespace shell::gtk
