#pragma once
// How the framework ends without losing what the pages wrote: first every page is left (its exit
// handlers run and hand in their last writes), then, once the windows are gone, the web context is
// released and WebKit's processes, which write the pages' local storage as they end, are waited for. Main
// thread; both keep the loop running for a bounded time. The signals that ask the program to end (see
// shell::hold_end_signals) are taken from the loop here too.
#include <spawn.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <vector>

namespace shell::gtk {

class WebWindow;

// Leaves every window's page and keeps the loop running until each has left (or the time is up).
void leave_pages(const std::vector<std::unique_ptr<WebWindow>>& windows);

// Drops our reference to the web context and keeps the loop running until WebKit's processes have ended.
void release_web_context(WebKitWebContext* context);

// Takes the ending signals, held since shell::hold_end_signals, from the main loop and hands each to
// `on_signal` (main thread). Signals that are not held end the process as before.
class EndSignalWatch {
public:
    explicit EndSignalWatch(std::function<void(int signal)> on_signal);
    ~EndSignalWatch();
    EndSignalWatch(const EndSignalWatch&) = delete;
    EndSignalWatch& operator=(const EndSignalWatch&) = delete;

private:
    static gboolean on_readable(gint fd, GIOCondition, gpointer self);
    std::function<void(int)> on_signal_;
    int fd_ = -1;
    guint source_ = 0;
};

// Spawn attributes for a program started for others (a browser): the ending signals are not held there.
void release_end_signals(posix_spawnattr_t& attr);

}  // namespace shell::gtk
