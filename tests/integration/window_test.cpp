// The window as the X server and the window manager see it, close requests, and the setup hook.
#include <gtest/gtest.h>
// X11 after gtest: Xlib's None and Bool macros clash with gtest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "harness.h"

namespace {

using Kind = shell::WindowEvent::Kind;

Display* xdisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// The 32-bit items of a window property (empty when it is missing).
std::vector<unsigned long> property(std::uint64_t window, const char* name, Atom type, long longest = 64) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(xdisplay(), window, XInternAtom(xdisplay(), name, False), 0, longest, False, type,
                           &actual, &format, &count, &after, &data) == Success &&
        data) {
        if (format == 32)
            out.assign(reinterpret_cast<unsigned long*>(data),
                       reinterpret_cast<unsigned long*>(data) + count);
        XFree(data);
    }
    return out;
}

bool has_state(std::uint64_t window, const char* state) {
    auto states = property(window, "_NET_WM_STATE", XA_ATOM);
    return std::find(states.begin(), states.end(), XInternAtom(xdisplay(), state, False)) != states.end();
}

harness::FixtureApp start(harness::FixtureOptions options = {}) {
    auto built =
        harness::build_fixture_app(harness::fixture_context("index.html?t=idle"), std::move(options));
    if (!built) {
        ADD_FAILURE() << built.error();
        return {};
    }
    auto f = std::move(built.value());
    f.wait_for_report();
    return f;
}

TEST(Window, CarriesTheProgramsIconSetForTheWindowList) {
    auto f = start();
    ASSERT_TRUE(f.app);
    shell::Window* w = f.app->window("main");
    ASSERT_NE(w, nullptr);
    const auto xid = w->native_handle();
    // _NET_WM_ICON: width, height, then width x height ARGB pixels, for each image in turn.
    std::vector<unsigned long> icon;
    ASSERT_TRUE(support::pump_until([&] {
        icon = property(xid, "_NET_WM_ICON", XA_CARDINAL, 1 << 20);
        return !icon.empty();
    })) << "the window has no icon";
    std::vector<std::pair<unsigned long, unsigned long>> sizes;
    for (std::size_t at = 0; at + 2 <= icon.size(); at += 2 + icon[at] * icon[at + 1]) {
        sizes.emplace_back(icon[at], icon[at + 1]);
    }
    EXPECT_EQ(sizes, (std::vector<std::pair<unsigned long, unsigned long>>{
                         {16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}}));
}

TEST(Window, IsUndecoratedOnTopWithItsMinimumSize) {
    auto f = start();
    ASSERT_TRUE(f.app);
    shell::Window* w = f.app->window("main");
    ASSERT_NE(w, nullptr);
    const std::uint64_t xid = w->native_handle();
    ASSERT_NE(xid, 0u);
    ASSERT_TRUE(support::pump_until([&] { return has_state(xid, "_NET_WM_STATE_ABOVE"); }));

    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(xdisplay(), xid, &hints, &supplied));
    ASSERT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, 260);
    EXPECT_EQ(hints.min_height, 400);

    // _MOTIF_WM_HINTS: flags, functions, decorations, ...; bit 1 of flags says decorations are given.
    auto motif = property(xid, "_MOTIF_WM_HINTS", AnyPropertyType);
    ASSERT_GE(motif.size(), 3u);
    EXPECT_TRUE(motif[0] & 2);
    EXPECT_EQ(motif[2], 0u);

    EXPECT_EQ(w->inner_size().value(), (std::pair{280, 540}));
    EXPECT_EQ(w->outer_size().value(), (std::pair{280, 540}));  // no frame

    // Asking for less than the minimum leaves the window at its minimum.
    ASSERT_TRUE(w->set_size(100, 100));
    ASSERT_TRUE(support::pump_until([&] {
        return w->inner_size().value() == std::pair{260, 400};
    })) << w->inner_size().value().first
        << "x" << w->inner_size().value().second;

    ASSERT_TRUE(w->set_always_on_top(false));
    EXPECT_TRUE(support::pump_until([&] { return !has_state(xid, "_NET_WM_STATE_ABOVE"); }));
}

TEST(Window, OpacityIsSetOnTheXWindow) {
    auto f = start();
    ASSERT_TRUE(f.app);
    shell::Window* w = f.app->window("main");
    ASSERT_TRUE(w->set_opacity(0.5));
    auto opacity = [&] { return property(w->native_handle(), "_NET_WM_WINDOW_OPACITY", XA_CARDINAL); };
    ASSERT_TRUE(support::pump_until([&] { return !opacity().empty(); }));
    // Xlib hands 32-bit items over in longs, sign-extended.
    EXPECT_NEAR(static_cast<double>(opacity()[0] & 0xffffffffUL) / 0xffffffffUL, 0.5, 0.01);
}

TEST(Window, HiddenWindowComesBackWhereItWas) {
    auto f = start();
    ASSERT_TRUE(f.app);
    shell::Window* w = f.app->window("main");
    // Shown by the window manager and at (300, 200). Before the window manager has taken a mapped window
    // into its frame, the position reads as asked and then, for a moment, as the frame's (0, 0).
    auto shown_at = [&](std::pair<int, int> at) {
        XWindowAttributes a{};
        return XGetWindowAttributes(xdisplay(), w->native_handle(), &a) && a.map_state == IsViewable &&
               w->outer_position().value() == at;
    };
    ASSERT_TRUE(w->set_position(300, 200));
    ASSERT_TRUE(support::pump_until([&] { return shown_at({300, 200}); }));
    ASSERT_TRUE(w->hide());
    EXPECT_FALSE(w->is_visible().value());
    support::pump_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(w->show());
    EXPECT_TRUE(w->is_visible().value());
    EXPECT_TRUE(support::pump_until([&] {
        return shown_at({300, 200});
    })) << "at "
        << w->outer_position().value().first << "," << w->outer_position().value().second;
    // Moves are reported to the window-event handler (once the window system has confirmed one, which a
    // busy machine may do after the position already reads as asked).
    EXPECT_TRUE(support::pump_until(
        [&] { return std::find(f.events->begin(), f.events->end(), Kind::Moved) != f.events->end(); }));
}

TEST(Window, CloseRequestCanBePreventedOtherwiseTheWindowGoes) {
    {
        auto f = start({.data_dir = {}, .prevent_close = true});
        ASSERT_TRUE(f.app);
        ASSERT_TRUE(f.app->window("main")->close());
        ASSERT_TRUE(support::pump_until(
            [&] { return std::count(f.events->begin(), f.events->end(), Kind::CloseRequested) == 1; }));
        support::pump_for(std::chrono::milliseconds(200));
        ASSERT_NE(f.app->window("main"), nullptr);
        EXPECT_TRUE(f.app->window("main")->is_visible().value());
    }
    auto f = start();
    ASSERT_TRUE(f.app);
    ASSERT_TRUE(f.app->window("main")->close());
    ASSERT_TRUE(support::pump_until([&] { return f.app->window("main") == nullptr; }));
    EXPECT_NE(std::find(f.events->begin(), f.events->end(), Kind::Destroyed), f.events->end());
}

// The setup hook runs while the windows are still hidden; its failure ends the process with code 1.
void run_failing_setup() {
    shell::AppBuilder builder;
    support::TempDir dir;
    builder.data_dirs(dir.path() + "/d", dir.path() + "/c").setup([](shell::App& app) -> shell::Result<void> {
        std::fprintf(stderr, "main visible during setup: %s\n",
                     app.window("main")->is_visible().value() ? "yes" : "no");
        return shell::fail("tray broke");
    });
    auto app = builder.build(harness::fixture_context("index.html?t=idle"));
    if (!app) _exit(20);
    app.value()->run([](shell::App&, const shell::RunEvent&) {});
    _exit(0);
}

TEST(Window, FailingSetupHookEndsTheProcessBeforeAnyWindowIsShown) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_failing_setup(), testing::ExitedWithCode(1),
                "main visible during setup: no\nerror while running the setup hook: tray broke");
}

}  // namespace
