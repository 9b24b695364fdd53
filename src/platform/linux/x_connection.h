#pragma once
// The platform layer's own connection to the X server ($DISPLAY), opened on first use and kept for the
// life of the process. Separate from GDK's, so that the platform layer never depends on GTK's state.
#include <X11/Xlib.h>

#include <mutex>

namespace platform::x11 {

// Holds the connection's lock while alive; display() is null when the server cannot be reached.
class Connection {
public:
    Connection();
    ::Display* display() const { return display_; }

private:
    std::unique_lock<std::mutex> lock_;
    ::Display* display_;
};

}  // namespace platform::x11
