#include "shell/gtk/display_loss.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace shell::gtk {
namespace {

// The watch's wake-up descriptor (-1 without a watch), and whether the loss was told already.
std::atomic<int> wake_fd{-1};
std::atomic<bool> told{false};
XIOErrorHandler previous_handler = nullptr;

// Xlib calls this on whichever thread found the connection broken, with no lock of the display held; it
// only wakes the main loop (a write, which any thread may do at any point).
int on_io_error(::Display*) {
    const int saved_errno = errno;
    const int fd = wake_fd.load();
    if (fd >= 0 && !told.exchange(true)) {
        const std::uint64_t one = 1;
        (void)!write(fd, &one, sizeof one);
    }
    errno = saved_errno;
    return 0;
}

// Takes the place of Xlib's exit after the handler above. The server closed the socket, which would now
// read as ready at every turn of the loop: it gives way to an event descriptor that is never written.
void keep_running(::Display* display, void*) {
    const int quiet = eventfd(0, EFD_CLOEXEC);
    if (quiet < 0) return;
    (void)dup3(quiet, ConnectionNumber(display), O_CLOEXEC);
    close(quiet);
}

}  // namespace

DisplayLossWatch::DisplayLossWatch(GdkDisplay* display, std::function<void()> on_lost)
    : on_lost_(std::move(on_lost)) {
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return;
    told = false;
    wake_fd = wake_;
    source_ = g_unix_fd_add(wake_, G_IO_IN, on_readable, this);
    display_ = gdk_x11_display_get_xdisplay(display);
    XSetIOErrorExitHandler(static_cast<::Display*>(display_), keep_running, nullptr);
    previous_handler = XSetIOErrorHandler(on_io_error);
}

DisplayLossWatch::~DisplayLossWatch() {
    if (wake_ < 0) return;
    wake_fd = -1;
    if (!told) {
        // As before the watch: a connection broken from now on ends the process. (One broken already
        // stays as it is: a late call on it must not end the process with Xlib's code.)
        XSetIOErrorHandler(previous_handler);
        XSetIOErrorExitHandler(static_cast<::Display*>(display_), nullptr, nullptr);
    }
    g_source_remove(source_);
    close(wake_);
}

bool DisplayLossWatch::lost() {
    if (!display_) return false;
    if (!told) XSync(static_cast<::Display*>(display_), False);
    return told;
}

gboolean DisplayLossWatch::on_readable(gint fd, GIOCondition, gpointer self) {
    std::uint64_t count = 0;
    (void)!read(fd, &count, sizeof count);
    auto* watch = static_cast<DisplayLossWatch*>(self);
    if (watch->on_lost_) watch->on_lost_();
    return G_SOURCE_CONTINUE;
}

}  // namespace shell::gtk
