// Edge hiding against the real X server and window manager (one 1280x800 monitor): the window parked at
// each edge with two pixels left on screen and brought back, the switch, and the commands from the page.
#include "window/edge_hide.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "harness.h"
#include "x_helpers.h"

// Last: Xlib's macros clash with the C++ headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace {

using shell::Json;
using window::Point;

const Point kHome{100, 200};
const shell::Rect kScreen{0, 0, 1280, 800};  // scripts/test's display

rt::Task<void> run_into(host::AsyncCommand command, host::Call call,
                        std::shared_ptr<std::optional<host::CommandResult>> out) {
    *out = co_await command(std::move(call));
}

class WindowAtTheEdge : public ::testing::Test {
protected:
    void SetUp() override {
        f_ = harness::build_program_app("index.html?t=idle");
        ASSERT_TRUE(f_.app);
        f_.wait_for_report();
        w_ = f_.app->window("main");
        ASSERT_NE(w_, nullptr);
        ASSERT_TRUE(w_->set_position(kHome.first, kHome.second));
        ASSERT_TRUE(lands_at(kHome));
        ASSERT_EQ(w_->outer_size().value(), (Point{280, 540}));
    }

    host::CommandResult call(host::AsyncCommand command, Json args = Json::object()) {
        auto out = std::make_shared<std::optional<host::CommandResult>>();
        f_.app->runtime().spawn(
            run_into(command, host::Call{*f_.host, "edge", std::move(args), "main"}, out));
        EXPECT_TRUE(support::pump_until([&] { return out->has_value(); }));
        return out->value_or(host::CommandError{"no answer"});
    }
    host::CommandResult call(host::SyncCommand command, Json args = Json::object()) {
        return command(host::Call{*f_.host, "edge", std::move(args), "main"});
    }
    host::CommandResult hide(int direction) { return call(window::hide_to_edge, {{"direction", direction}}); }
    host::CommandResult show() { return call(window::show_from_edge); }

    // Where the X server has the window (root coordinates of its top-left corner).
    Point x_position() {
        Display* dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
        int x = 0, y = 0;
        ::Window child;
        XTranslateCoordinates(dpy, w_->native_handle(), DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
        return {x, y};
    }
    bool lands_at(Point p) {
        return support::pump_until([&] { return x_position() == p && w_->outer_position().value() == p; });
    }
    std::uint8_t hidden_edge() { return f_.host->state<window::EdgeHideState>().hidden_edge(); }

    harness::ProgramApp f_;
    shell::Window* w_ = nullptr;
};

// How much of the window lies on the screen: columns and rows.
Point on_screen(Point at, Point size) {
    const int left = std::max(at.first, kScreen.x), right = std::min(at.first + size.first, kScreen.width);
    const int top = std::max(at.second, kScreen.y),
              bottom = std::min(at.second + size.second, kScreen.height);
    return {std::max(0, right - left), std::max(0, bottom - top)};
}

// The host asks for the position that leaves two pixels on the monitor; a window manager has the last
// word on where a managed window goes, and openbox keeps a tenth of a normal window on screen. Parked
// means: beyond that edge but for a strip of two pixels up to that tenth, the other coordinate kept (the
// page sees it parked: more than half of it is beyond the border).
TEST_F(WindowAtTheEdge, ParksAtEachEdgeLeavingAStripAndComesBack) {
    const struct {
        int direction;
        bool vertical;  // the strip is rows (top) or columns (left, right)
        Point target;   // what the host asks for
    } cases[] = {
        {window::kTopEdge, true, {100, -538}},
        {window::kLeftEdge, false, {-278, 200}},
        {window::kRightEdge, false, {1278, 200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.direction);
        EXPECT_EQ(window::parked_position(c.direction, kHome, {280, 540}, kScreen), c.target);
        ASSERT_EQ(hide(c.direction).value(), Json(nullptr));
        Point at{};
        auto parked = [&] {
            at = x_position();
            const Point seen = on_screen(at, {280, 540});
            const int strip = c.vertical ? seen.second : seen.first;
            const int whole = c.vertical ? 540 : 280;
            const bool kept = c.vertical ? at.first == c.target.first : at.second == c.target.second;
            const bool toward = c.direction == window::kRightEdge ? at.first >= c.target.first - whole / 10
                                                                  : (c.vertical ? at.second : at.first) <= 0;
            return kept && toward && strip >= window::kEdgeStrip && strip <= whole / 10;
        };
        EXPECT_TRUE(support::pump_until(parked)) << "at " << at.first << "," << at.second;
        EXPECT_EQ(hidden_edge(), c.direction);
        ASSERT_EQ(show().value(), Json(nullptr));
        EXPECT_TRUE(lands_at(kHome));
        EXPECT_EQ(hidden_edge(), window::kNoEdge);
    }
}

TEST_F(WindowAtTheEdge, AnotherDirectionIsRefusedAndARevealWithoutHideMovesNothing) {
    ASSERT_EQ(show().value(), Json(nullptr));  // before any hide: nothing saved, nothing moves
    EXPECT_TRUE(lands_at(kHome));

    auto r = hide(4);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "无效的隐藏方向");
    EXPECT_EQ(hidden_edge(), window::kNoEdge);
    ASSERT_TRUE(w_->set_position(300, 100));  // moved by the user since
    ASSERT_TRUE(lands_at({300, 100}));
    show();  // goes to the position saved by the refused hide
    EXPECT_TRUE(lands_at(kHome));
}

TEST_F(WindowAtTheEdge, HidingAgainWhileParkedStillBringsTheWindowBackOnScreen) {
    ASSERT_TRUE(hide(window::kTopEdge).ok());
    ASSERT_TRUE(support::pump_until([&] { return x_position().second < -270; }));
    ASSERT_TRUE(hide(window::kRightEdge).ok());  // read while parked at the top: into the corner
    ASSERT_TRUE(support::pump_until([&] { return x_position().first > 1280 - 140; }));
    show();
    EXPECT_TRUE(lands_at(kHome));
}

TEST_F(WindowAtTheEdge, TheSwitchOffBringsAParkedWindowBackOnIsNeverAHide) {
    ASSERT_EQ(call(window::set_edge_hide_enabled, {{"enabled", true}}).value(), Json(nullptr));
    EXPECT_EQ(call(window::get_edge_hide_enabled).value(), Json(true));
    EXPECT_TRUE(lands_at(kHome));

    ASSERT_TRUE(hide(window::kLeftEdge).ok());
    ASSERT_TRUE(support::pump_until([&] { return x_position().first < -140; }));
    call(window::set_edge_hide_enabled, {{"enabled", false}});
    EXPECT_TRUE(lands_at(kHome));
    EXPECT_EQ(hidden_edge(), window::kNoEdge);
    EXPECT_EQ(call(window::get_edge_hide_enabled).value(), Json(false));

    ASSERT_TRUE(w_->set_position(400, 150));  // not parked: switching off moves nothing
    ASSERT_TRUE(lands_at({400, 150}));
    call(window::set_edge_hide_enabled, {{"enabled", false}});
    EXPECT_TRUE(lands_at({400, 150}));
}

TEST(EdgeHideFromThePage, ArgumentsAreReadBeforeTheWork) {
    auto f = harness::build_program_app("commands.html?t=edge");
    ASSERT_TRUE(f.app);
    Json r = f.wait_for_report();
    EXPECT_TRUE(r["directionTooBig"].value("err", "").starts_with(
        "invalid args `direction` for command `hide_to_edge`: "))
        << r;
    EXPECT_EQ(r["directionFour"], (Json{{"err", "无效的隐藏方向"}}));
    EXPECT_EQ(
        r["switchMissing"],
        (Json{{"err",
               "invalid args `enabled` for command `set_edge_hide_enabled`: command set_edge_hide_enabled "
               "missing required key enabled"}}));
    EXPECT_EQ(r["switchOn"], (Json{{"ok", nullptr}}));
    EXPECT_EQ(r["switchRead"], (Json{{"ok", true}}));
}

}  // namespace
