#pragma once
// The display closing under the program: the X server ends before the program was asked to end (a logout
// on a desktop whose session manager does not ask the program, a server that crashed). Xlib's answer is to
// end the process where it stands (GDK's handler: _exit(1)), and what a page had not handed over yet, and
// what the store had not written, would be lost. While a watch lives the process goes on instead: the
// connection is marked broken (Xlib's calls on it return at once, and GDK's and WebKit's with them), its
// socket is replaced by a descriptor that never becomes readable (the loop would wake for the closed one
// at every turn), and `on_lost` runs on the main loop, once. Needs libX11 1.7 or later (its exit handler).
#include <gdk/gdk.h>

#include <functional>

namespace shell::gtk {

class DisplayLossWatch {
public:
    // One watch at a time in a process. Main thread.
    DisplayLossWatch(GdkDisplay* display, std::function<void()> on_lost);
    ~DisplayLossWatch();
    DisplayLossWatch(const DisplayLossWatch&) = delete;
    DisplayLossWatch& operator=(const DisplayLossWatch&) = delete;

    // Whether the display has closed. When no loss was seen yet, asks the server first (one round trip):
    // one not noticed yet is found now. Main thread.
    bool lost();

private:
    static gboolean on_readable(gint fd, GIOCondition, gpointer self);
    std::function<void()> on_lost_;
    void* display_ = nullptr;  // Xlib's Display of GDK's connection
    int wake_ = -1;
    guint source_ = 0;
};

}  // namespace shell::gtk
