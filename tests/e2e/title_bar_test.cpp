// The page's title bar moves the real program's window and toggles its maximisation, as the window
// manager (openbox) carries it out. The test waits for what the window manager receives and does, never
// for a time: a move request reaches it a moment after the press, and it takes the pointer a moment later
// still.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/session.h"

namespace {

using namespace e2e;

// _NET_WM_MOVERESIZE directions.
constexpr long kMove = 8, kCancel = 11;

// The move requests of one window as the window manager receives them: _NET_WM_MOVERESIZE messages to
// the root window, of which every client that listens there for substructure changes gets a copy.
class MoveRequests {
public:
    struct Request {
        long x, y, direction;
    };
    explicit MoveRequests(Window window) : dpy_(XOpenDisplay(nullptr)), window_(window) {
        type_ = XInternAtom(dpy_, "_NET_WM_MOVERESIZE", False);
        XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
        XSync(dpy_, False);
    }
    ~MoveRequests() { XCloseDisplay(dpy_); }
    MoveRequests(const MoveRequests&) = delete;
    MoveRequests& operator=(const MoveRequests&) = delete;

    // The first request in this direction since the last clear().
    std::optional<Request> first(long direction) {
        while (XPending(dpy_)) {
            XEvent e;
            XNextEvent(dpy_, &e);
            if (e.type == ClientMessage && e.xclient.window == window_ && e.xclient.message_type == type_)
                seen_.push_back({e.xclient.data.l[0], e.xclient.data.l[1], e.xclient.data.l[2]});
        }
        auto it = std::find_if(seen_.begin(), seen_.end(),
                               [&](const Request& r) { return r.direction == direction; });
        if (it == seen_.end()) return std::nullopt;
        return *it;
    }
    bool has(long direction) { return first(direction).has_value(); }
    void clear() {
        first(kMove);
        seen_.clear();
    }

private:
    ::Display* dpy_;
    Window window_;
    Atom type_;
    std::vector<Request> seen_;
};

void pointer_to(int x, int y) { run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}); }
void button(const char* action) { run({"xdotool", action, "1"}); }

bool maximised(Session& s) {
    auto st = s.x.atom_list(s.main, "_NET_WM_STATE");
    return std::find(st.begin(), st.end(), "_NET_WM_STATE_MAXIMIZED_HORZ") != st.end();
}

TEST(RealShell, TheTitleBarMovesTheWindowAndADoubleClickTogglesMaximise) {
    Profile profile;
    Session s(profile.path());
    await_page(s, kLightPage);
    if (HasFatalFailure()) return;
    MoveRequests requests(s.main);
    const auto [spot_x, spot_y] = drag_spot(s);
    const auto start = s.x.geometry(s.main);
    Geometry g;

    // Press and release without moving: the host asks for a move while the button is down and cancels
    // it once the button is up, so the window stays put also when the window manager took the pointer
    // only after the release (it would move the window with the pointer until the next click).
    pointer_to(spot_x, spot_y);
    button("mousedown");
    ASSERT_TRUE(pump_until([&] { return requests.has(kMove); })) << "the press asked for no move";
    button("mouseup");
    ASSERT_TRUE(pump_until([&] { return requests.has(kCancel); })) << "the release did not end the move";
    pointer_to(spot_x + 150, spot_y + 150);
    pump_for(500ms);  // a window still moving would follow now
    g = s.x.geometry(s.main);
    EXPECT_EQ(std::pair(g.x, g.y), std::pair(start.x, start.y)) << "a click left the window moving";

    // Press, move, release: the window follows the pointer from where the move began. Motion before the
    // window manager took the pointer moves nothing, so the pointer goes on (a pixel to and fro at the
    // end) until the window has followed it there.
    requests.clear();
    pointer_to(spot_x, spot_y);
    button("mousedown");
    ASSERT_TRUE(pump_until([&] { return requests.has(kMove); })) << "the press asked for no move";
    const auto from = *requests.first(kMove);
    const int to_x = spot_x + 100, to_y = spot_y + 100;
    for (int step = 1; step <= 4; ++step) pointer_to(spot_x + 25 * step, spot_y + 25 * step);
    int wiggle = 0;
    EXPECT_TRUE(pump_until([&] {
        g = s.x.geometry(s.main);
        if (g.x - start.x == to_x - from.x && g.y - start.y == to_y - from.y) return true;
        pointer_to(to_x + (++wiggle % 2), to_y);
        return false;
    })) << "the window did not follow the drag: at "
        << g.x << "," << g.y;
    button("mouseup");
    ASSERT_TRUE(pump_until([&] { return requests.has(kCancel); })) << "the release did not end the move";
    pointer_to(to_x + 80, to_y + 80);
    pump_for(500ms);
    const auto moved = s.x.geometry(s.main);
    EXPECT_EQ(std::pair(moved.x - start.x, moved.y - start.y),
              std::pair(to_x - int(from.x), to_y - int(from.y)));

    // A double click on the bar maximises; another one restores.
    const auto [again_x, again_y] = drag_spot(s);
    pointer_to(again_x, again_y);
    run({"xdotool", "click", "--repeat", "2", "--delay", "80", "1"});
    EXPECT_TRUE(pump_until([&] { return maximised(s); })) << "a double click did not maximise";
    const auto [max_x, max_y] = drag_spot(s);
    pointer_to(max_x, max_y);
    run({"xdotool", "click", "--repeat", "2", "--delay", "80", "1"});
    EXPECT_TRUE(pump_until([&] {
        g = s.x.geometry(s.main);
        return !maximised(s) && g.width == moved.width && g.height == moved.height;
    })) << "a second double click did not restore the size";
}

}  // namespace
