#include "platform/linux/x_connection.h"

namespace platform::x11 {
namespace {

std::mutex& connection_mutex() {
    static std::mutex m;
    return m;
}

// Opened once under the lock; a failed attempt is retried on the next use (the server may come later).
::Display* shared_display() {
    static ::Display* display = nullptr;
    if (!display) display = XOpenDisplay(nullptr);
    return display;
}

}  // namespace

Connection::Connection() : lock_(connection_mutex()), display_(shared_display()) {}

}  // namespace platform::x11
