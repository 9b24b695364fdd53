#include "platform/linux/x_connection.h"

namespace platform::x11 {
namespace {

std::mutex& connection_mutex() {
    static std::mutex m;
    return m;
}

// Takes the place of Xlib's exit when the server has gone: the calls on the broken connection return at
// once and fail, and the program, which learns of the loss through its own connection, ends in its own way
// (never inside a command that happened to touch the display first).
void keep_running(::Display*, void*) {}

// Opened once under the lock; a failed attempt is retried on the next use (the server may come later).
::Display* shared_display() {
    static ::Display* display = nullptr;
    if (!display) {
        display = XOpenDisplay(nullptr);
        if (display) XSetIOErrorExitHandler(display, keep_running, nullptr);
    }
    return display;
}

}  // namespace

Connection::Connection() : lock_(connection_mutex()), display_(shared_display()) {}

}  // namespace platform::x11
