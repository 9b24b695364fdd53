#pragma once
// Edge hiding: window "main" parked just outside the top, left or right border of its monitor with a
// strip of kEdgeStrip pixels left on screen, and brought back to where it was. The page decides when
// (the pointer leaving near an edge, touching the strip); the host moves the window, remembers where it
// was and at which edge it is parked, and keeps the switch the page reports.
//
// The three values live in Host state (host.state<EdgeHideState>()), each behind its own lock, held only
// to read or write it: no command waits for the main thread while it holds one, and none holds two.
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "host/command.h"
#include "shell/shell.h"

namespace window {

// The `direction` of hide_to_edge and the value of hidden_edge.
enum Edge : std::uint8_t { kNoEdge = 0, kTopEdge = 1, kLeftEdge = 2, kRightEdge = 3 };

// Pixels of a parked window left on its monitor.
inline constexpr int kEdgeStrip = 2;
// The monitor of the arithmetic when the display names none: only x, y and the width are ever used.
inline constexpr shell::Rect kFallbackMonitor{0, 0, 1920, 0};

using Point = std::pair<int, int>;

// The whole monitor (not its work area) the window is on; else the primary monitor; else the fallback.
shell::Rect edge_monitor(const std::optional<shell::Monitor>& current,
                         const std::optional<shell::Monitor>& primary);

// Where a window at `position` with `size` (outer, physical pixels) is parked at the edge `direction`
// of `monitor`; the other coordinate keeps its value. None for a direction other than 1, 2 or 3.
//   top:   y = monitor y - height + 2       left: x = monitor x - width + 2
//   right: x = monitor x + monitor width - 2
std::optional<Point> parked_position(int direction, Point position, Point size, const shell::Rect& monitor);

class EdgeHideState {
public:
    bool enabled() const;
    void set_enabled(bool on);

    std::uint8_t hidden_edge() const;
    void set_hidden_edge(std::uint8_t edge);

    // The window's position before it was last parked; never cleared.
    std::optional<Point> saved_position() const;
    // Remembers the window's position before a hide, unless the window is parked already: its position
    // then is off-screen, and keeping the earlier one means a reveal always finds the window again.
    void save_position_unless_parked(Point position);

    // Under the lock of hidden_edge: when the window is parked, `move` brings it back (on the main
    // thread, without waiting for it) and hidden_edge becomes 0. Returns whether it was parked.
    template <class Move>
    bool end_parking(Move&& move) {
        std::lock_guard lock(edge_mutex_);
        if (hidden_edge_ == kNoEdge) return false;
        move();
        hidden_edge_ = kNoEdge;
        return true;
    }

private:
    mutable std::mutex edge_mutex_;
    std::uint8_t hidden_edge_ = kNoEdge;
    mutable std::mutex position_mutex_;
    std::optional<Point> saved_position_;
    mutable std::mutex enabled_mutex_;
    bool enabled_ = false;
};

host::CommandResult set_edge_hide_enabled(const host::Call& call);
host::CommandResult get_edge_hide_enabled(const host::Call& call);
rt::Task<host::CommandResult> hide_to_edge(host::Call call);
rt::Task<host::CommandResult> show_from_edge(host::Call call);

// The edge-hiding rows of the command table.
std::span<const host::CommandRow> edge_command_rows();

}  // namespace window
