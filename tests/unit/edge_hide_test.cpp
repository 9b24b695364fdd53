// Edge hiding without a display: where a window is parked, which monitor counts, and the remembered
// position that a reveal goes back to.
#include "window/edge_hide.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using window::Point;

// One parking case: the edge number, the window's top-left and size, its monitor, and the expected
// parked top-left, or nullopt for an edge number that parks nothing.
struct ParkCase {
    int direction;
    Point position, size;
    shell::Rect monitor;
    std::optional<Point> parked;
};

// Only 1, 2 and 3 park a window among the numbers tried; 0, 4 and 255 give nullopt.
TEST(EdgeHide, ParksTheWindowWithTwoPixelsLeftOnItsMonitor) {
    const shell::Rect one{0, 0, 1920, 1080};
    const shell::Rect second{1920, 0, 1280, 1024};  // right of the first
    const shell::Rect above{-200, -1200, 1600, 1200};
    // A window is slid past one edge of its own monitor so only 2 pixels stay on it, keeping the
    // other coordinate. Top gives y = monitor top - height + 2, so 0 - 540 + 2 = -538. Left gives
    // x = monitor left - width + 2, and right gives x = monitor right - 2, so 1920 - 2 = 1918.
    const ParkCase cases[] = {
        {1, {100, 200}, {280, 540}, one, Point{100, -538}},
        {2, {100, 200}, {280, 540}, one, Point{-278, 200}},
        {3, {100, 200}, {280, 540}, one, Point{1918, 200}},
        {3, {2500, 300}, {280, 540}, second, Point{1920 + 1280 - 2, 300}},
        {2, {2500, 300}, {280, 540}, second, Point{1920 - 280 + 2, 300}},
        {1, {2500, 300}, {300, 600}, second, Point{2500, -598}},
        {1, {0, -900}, {280, 540}, above, Point{0, -1200 - 540 + 2}},
        {2, {0, -900}, {280, 540}, above, Point{-200 - 280 + 2, -900}},
        {0, {100, 200}, {280, 540}, one, std::nullopt},
        {4, {100, 200}, {280, 540}, one, std::nullopt},
        {255, {100, 200}, {280, 540}, one, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(window::parked_position(c.direction, c.position, c.size, c.monitor), c.parked)
            << "direction " << c.direction << " on monitor at x " << c.monitor.x;
    }
}

TEST(EdgeHide, UsesTheWindowsMonitorThenThePrimaryThenAFixedOne) {
    const shell::Monitor a{"A", {1920, 0, 1280, 1024}, {1920, 0, 1280, 1000}, 1};
    const shell::Monitor b{"B", {0, 0, 1920, 1080}, {0, 30, 1920, 1050}, 1};
    EXPECT_EQ(window::edge_monitor(a, b), a.rect);  // the whole monitor, not its work area
    EXPECT_EQ(window::edge_monitor(std::nullopt, b), b.rect);
    // With no monitor known, the fixed fallback is 1920 wide and 0 high at the origin; only its
    // width matters for a right-edge park.
    EXPECT_EQ(window::edge_monitor(std::nullopt, std::nullopt), (shell::Rect{0, 0, 1920, 0}));
    // Right edge of the fixed monitor: x = 1920 - 2.
    EXPECT_EQ(window::parked_position(3, {5, 6}, {280, 540}, window::kFallbackMonitor), (Point{1918, 6}));
}

TEST(EdgeHide, APositionTakenWhileParkedNeverReplacesTheOneToGoBackTo) {
    window::EdgeHideState state;
    EXPECT_EQ(state.saved_position(), std::nullopt);
    state.save_position_unless_parked({100, 200});
    state.set_hidden_edge(window::kTopEdge);
    state.save_position_unless_parked({100, -538});  // asked to hide again while parked
    EXPECT_EQ(state.saved_position(), (Point{100, 200}));

    int moves = 0;
    // end_parking runs the given move only while an edge is set, reports whether it ran, and
    // clears the edge, so a second call moves nothing.
    EXPECT_TRUE(state.end_parking([&] { ++moves; }));
    EXPECT_EQ(state.hidden_edge(), window::kNoEdge);
    EXPECT_FALSE(state.end_parking([&] { ++moves; }));  // not parked: nothing moves
    EXPECT_EQ(moves, 1);
    // Once the edge is cleared, saving works again and replaces the position remembered before
    // parking.
    state.save_position_unless_parked({300, 400});
    EXPECT_EQ(state.saved_position(), (Point{300, 400}));
}

}  // namespace
