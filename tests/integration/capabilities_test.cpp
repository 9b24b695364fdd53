// What the host tells the page it supports, answered from the desktop as it is when the page asks:
// window opacity only while a compositing manager runs (without one the X server shows no translucency),
// edge hiding not yet, and whether a tray shows the program's icon (without one a hidden window could
// not be brought back).
#include <gtest/gtest.h>
// X11 after gtest: Xlib's None and Bool macros clash with gtest's names.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <string>

#include "harness.h"
#include "support/process.h"
#include "x_helpers.h"

namespace {

using shell::Json;

bool compositor_running() {
    Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(x));
    return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != 0;
}

// What a page loaded now is told.
Json capabilities() {
    auto built = harness::build_fixture_app(harness::fixture_context("index.html?t=platform"));
    if (!built) return built.error();
    return built.value().wait_for_report()["platform"].value("ok", Json());
}

TEST(HostCapabilities, OpacityWhileACompositorRunsAndTheTrayWhileOneShowsTheIcon) {
    ASSERT_TRUE(xtest::ensure_gtk());
    // The test desktop has no compositing manager, and no icon of ours in its tray yet.
    ASSERT_FALSE(compositor_running());
    EXPECT_EQ(capabilities(),
              (Json{{"os", "linux"}, {"windowOpacity", false}, {"edgeHide", true}, {"trayShown", false}}));
    {
        support::Process compositor({"xcompmgr"});
        ASSERT_TRUE(support::pump_until(compositor_running)) << "xcompmgr did not start";
        EXPECT_EQ(capabilities()["windowOpacity"], true);
    }
    ASSERT_TRUE(support::pump_until([] { return !compositor_running(); }));
    EXPECT_EQ(capabilities()["windowOpacity"], false);

    shell::TrayIconConfig tray;
    tray.tooltip = "Capabilities";
    ASSERT_TRUE(xtest::x_app().build_tray(std::move(tray)));
    ASSERT_TRUE(support::pump_until(shell::tray_shown)) << "the tray never showed the icon";
    EXPECT_EQ(capabilities()["trayShown"], true);
}

}  // namespace
