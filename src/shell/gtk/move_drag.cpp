#include "shell/gtk/move_drag.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace shell::gtk {
namespace {

// How often the button is looked at while a move runs.
constexpr guint kButtonPollMs = 10;
// _NET_WM_MOVERESIZE's direction that cancels a move or resize in progress.
constexpr long kMoveResizeCancel = 11;

GdkDevice* pointer_of(GtkWindow* window) {
    return gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window))));
}

bool first_button_down(GdkDevice* pointer) {
    GdkModifierType buttons{};
    if (pointer) gdk_device_get_state(pointer, gdk_get_default_root_window(), nullptr, &buttons);
    return buttons & GDK_BUTTON1_MASK;
}

// The release reached the X server before this request: the window manager, which got the release (or
// took the pointer after it), sees this message after it, so a move that ended on the release is not
// touched.
void cancel_move(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
    Display* x = GDK_WINDOW_XDISPLAY(gdk);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = GDK_WINDOW_XID(gdk);
    e.xclient.message_type = XInternAtom(x, "_NET_WM_MOVERESIZE", False);
    e.xclient.format = 32;
    e.xclient.data.l[2] = kMoveResizeCancel;
    e.xclient.data.l[4] = 1;  // source: a normal application
    XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(x);
}

struct Watch {
    GtkWindow* window;
    std::shared_ptr<bool> alive;
};

gboolean on_poll(gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    if (!*watch->alive) return G_SOURCE_REMOVE;
    if (first_button_down(pointer_of(watch->window))) return G_SOURCE_CONTINUE;
    cancel_move(watch->window);
    return G_SOURCE_REMOVE;
}

}  // namespace

void begin_move_drag(GtkWindow* window, std::shared_ptr<bool> alive) {
    GdkDevice* pointer = pointer_of(window);
    if (!first_button_down(pointer)) return;  // a quick click: already over
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
    g_timeout_add_full(G_PRIORITY_DEFAULT, kButtonPollMs, on_poll, new Watch{window, std::move(alive)},
                       [](gpointer data) { delete static_cast<Watch*>(data); });
}

}  // namespace shell::gtk
