#pragma once
// The desktop services the window commands need: which window is in front and which process owns it,
// typing keys into whatever has the keyboard focus, and where the mouse pointer is.
// Main thread (the synchronous commands run there); nothing here includes X11 or GTK headers.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace platform {

// An opaque window id of the desktop (an X11 window id here).
using WindowId = std::uint64_t;

// The window that has the user's attention; none when no window is active (or there is no desktop).
std::optional<WindowId> foreground_window();

// The id of the process that owns the window; 0 when it cannot be found out.
std::uint32_t window_process_id(WindowId window);

// This process's id, in the same terms as window_process_id.
std::uint32_t current_process_id();

enum class Key { Control, V };

struct KeyEvent {
    Key key;
    bool down;  // false: key released
};

// Injects the events, in order, into the system's input stream; returns how many were accepted.
int send_keys(std::span<const KeyEvent> events);

// The pointer's position in screen coordinates (physical pixels), x then y; none on failure.
std::optional<std::pair<int, int>> cursor_position();

}  // namespace platform
