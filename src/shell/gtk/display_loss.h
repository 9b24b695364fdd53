#pragma once
// The display closing under the program: the X server ends before the program was asked to end (a logout
// on a desktop whose session manager does not ask the program, a server that crashed). Xlib's answer is
// to end the process where it stands (GDK's handler: _exit(1)); told to go on instead, the window
// system's libraries fail on the closed connection in their own ways (GDK frees what a failed request
// never filled in, a call that waits for an event spins on the connection for good, WebKit ends the
// process when a new web process cannot start). So the thread that finds a connection of the process
// broken is held where it stands, and the end watchdog (end_watchdog.h) writes what the program was
// handed and ends the process: nothing of the window system runs after the loss.
#include <gdk/gdk.h>

namespace shell::gtk {

// Takes Xlib's handler of broken connections for the rest of the process, once GDK has opened its
// display (which sets its own then). Main thread.
void take_display_loss(GdkDisplay* display);

// Asks the server whether the display is still there (one round trip). When it has gone, this does not
// return (see above). Main thread.
void check_display(GdkDisplay* display);

}  // namespace shell::gtk
