// Edge hiding in the real program on two monitors side by side, driven with the pointer as a user would:
// with the switch on, leaving the window near an edge of the second monitor parks it beyond that edge
// with a strip of two pixels left, and touching the border beside it brings it back.
#include <gtest/gtest.h>

#include "e2e/desktop.h"

namespace {

using namespace e2e;

void pointer_to(int x, int y) { run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}); }

bool window_at(Session& s, int x, int y) {
    return pump_until([&] {
        auto g = s.x.geometry(s.main);
        return g.x == x && g.y == y;
    });
}

TEST(RealEdgeHiding, ParksAtTheSecondMonitorsEdgesAndComesBackWhenThePointerTouchesThem) {
    Profile profile;
    {
        Session first(profile.path());  // the page's storage exists after one run
        await_page(first, kLightPage);
        if (HasFatalFailure()) return;
        quit_from_tray(first);
        if (HasFatalFailure()) return;
    }
    ASSERT_TRUE(write_storage(profile.path(), {{"pn-edge-hide", "1"}}));

    // No window manager here: the X server places the window exactly where the program asks (a window
    // manager may keep more of it on screen, as openbox keeps a tenth).
    BareDisplay display(BareDisplay::Two, BareDisplay::NoWindowManager);
    ASSERT_TRUE(display.ready()) << "no X server of our own";
    Session s(profile.path());
    await_window(s, kLightPage);
    if (HasFatalFailure()) return;
    const Geometry m = BareDisplay::kRight;
    const int w = 280, h = 540;
    ASSERT_EQ(s.x.geometry(s.main).width, w);

    // Right edge: the window against the second monitor's right border; the pointer enters and leaves.
    const int home_x = m.x + m.width - w, home_y = 200;
    run({"xdotool", "windowmove", std::to_string(s.main), std::to_string(home_x), std::to_string(home_y)});
    ASSERT_TRUE(window_at(s, home_x, home_y));
    pointer_to(home_x + 100, home_y + 100);
    pointer_to(m.x - 100, home_y + 100);  // out, onto the first monitor
    EXPECT_TRUE(window_at(s, m.x + m.width - 2, home_y)) << "not parked at the right border";
    pointer_to(m.x + m.width - 1, home_y + 300);  // the border, beside the parked window
    EXPECT_TRUE(window_at(s, home_x, home_y)) << "not brought back";

    // Top edge of the same monitor. The pointer rests where the window is before and after the move, so
    // the move itself is no leaving (which would park the window at once).
    const int top_x = m.x + m.width - w - 100, top_y = 4;
    pointer_to(m.x + m.width - 200, 300);
    run({"xdotool", "windowmove", std::to_string(s.main), std::to_string(top_x), std::to_string(top_y)});
    ASSERT_TRUE(window_at(s, top_x, top_y));
    pointer_to(top_x + 100, top_y + 100);
    pointer_to(top_x + 100, top_y + h + 50);  // out below
    EXPECT_TRUE(window_at(s, top_x, m.y - h + 2)) << "not parked at the top border";
    pointer_to(top_x + 10, 0);
    EXPECT_TRUE(window_at(s, top_x, top_y)) << "not brought back";
}

}  // namespace
