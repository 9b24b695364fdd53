/* The baseline of bench/hotkey: a bare GTK window of the program's size, painted one flat colour, that a
 * global key combination hides and shows the way the program's global-shortcut plug-in does it: a passive
 * key grab on the root window (XGrabKey, with every Caps/Num/Scroll Lock variant), a GDK event filter that
 * toggles the window on the key press (hidden when visible, else shown and given the focus).
 * Usage: bare_hotkey KEYSYM (e.g. "b" for Ctrl+Alt+B). Built by bench/hotkey; nothing else uses it. */
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

static GtkWidget* window;
static KeyCode keycode;

static gboolean draw(GtkWidget* w, cairo_t* cr, gpointer data) {
    cairo_set_source_rgb(cr, 0x2f / 255.0, 0x6f / 255.0, 0xbf / 255.0);
    cairo_paint(cr);
    return TRUE;
}

static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent* event, gpointer data) {
    XEvent* e = (XEvent*)xevent;
    if (e->type != KeyPress || e->xkey.keycode != keycode) return GDK_FILTER_CONTINUE;
    if (gtk_widget_get_visible(window)) {
        gtk_widget_hide(window);
    } else {
        gtk_widget_show(window);
        gtk_window_present_with_time(GTK_WINDOW(window),
                                     gdk_x11_get_server_time(gtk_widget_get_window(window)));
    }
    return GDK_FILTER_REMOVE;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 2) return 2;
    Display* dpy = gdk_x11_get_default_xdisplay();
    keycode = XKeysymToKeycode(dpy, XStringToKeysym(argv[1]));
    Window root = DefaultRootWindow(dpy);
    const unsigned mods = ControlMask | Mod1Mask;
    const unsigned locks[] = {0,
                              LockMask,
                              Mod2Mask,
                              LockMask | Mod2Mask,
                              Mod5Mask,
                              LockMask | Mod5Mask,
                              Mod2Mask | Mod5Mask,
                              LockMask | Mod2Mask | Mod5Mask};
    for (int i = 0; i < 8; ++i)
        XGrabKey(dpy, keycode, mods | locks[i], root, False, GrabModeAsync, GrabModeAsync);
    XkbSetDetectableAutoRepeat(dpy, True, NULL);
    gdk_window_add_filter(gdk_get_default_root_window(), filter, NULL);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare hotkey");
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    gtk_window_set_default_size(GTK_WINDOW(window), 280, 540);
    GtkWidget* area = gtk_drawing_area_new();
    g_signal_connect(area, "draw", G_CALLBACK(draw), NULL);
    gtk_container_add(GTK_CONTAINER(window), area);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
