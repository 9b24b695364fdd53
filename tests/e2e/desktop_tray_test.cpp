// The real program on desktops other than the runner's XEmbed tray: a panel that speaks
// StatusNotifierItem over the session bus, and a desktop with no tray at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "e2e/desktop.h"

namespace {

using namespace e2e;

// The id of the exported menu's item with this label; -1 when there is none.
int menu_item_id(PrivateBus& bus, const TrayItem& item, const std::string& menu_path,
                 const std::string& label) {
    auto layout = bus.call(item.service, menu_path, "com.canonical.dbusmenu.GetLayout", {"0", "-1", "[]"});
    std::smatch m;
    const std::regex entry("\\((\\d+), \\{[^}]*'label': <'" + label + "'>");
    return std::regex_search(layout.out, m, entry) ? std::stoi(m[1]) : -1;
}

TEST(DesktopTray, APanelsActivateTogglesTheWindowAndItsMenusQuitEndsTheProcessWithCodeZero) {
    PrivateBus bus(PrivateBus::WithPanel);
    ASSERT_TRUE(bus.ready()) << "no private bus with a StatusNotifierWatcher";
    Session s;  // a fresh profile of its own
    await_window(s, kLightPage);
    if (HasFatalFailure()) return;

    std::optional<TrayItem> item;
    ASSERT_TRUE(pump_until([&] { return (item = bus.registered_item()).has_value(); }))
        << "the program never registered a StatusNotifierItem";
    EXPECT_FALSE(s.x.tray_icon_of(s.app.pid())) << "the icon is shown in the XEmbed tray as well";

    // A left click on the panel's icon. The menu that also opens stays open meanwhile; it does not matter.
    const std::vector<std::string> at{"1200", "12"};
    ASSERT_EQ(bus.call(item->service, item->path, "org.kde.StatusNotifierItem.Activate", at).code, 0);
    EXPECT_TRUE(pump_until([&] { return !s.x.is_viewable(s.main); })) << "Activate did not hide the window";
    ASSERT_EQ(bus.call(item->service, item->path, "org.kde.StatusNotifierItem.Activate", at).code, 0);
    EXPECT_TRUE(pump_until([&] { return s.x.is_viewable(s.main); })) << "Activate did not show the window";

    // The panel's own menu, as it shows it: read over com.canonical.dbusmenu, clicked through Event.
    auto menu = bus.call(item->service, item->path, "org.freedesktop.DBus.Properties.Get",
                         {"org.kde.StatusNotifierItem", "Menu"});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(menu.out, m, std::regex("objectpath '([^']+)'"))) << menu.out;
    const int quit = menu_item_id(bus, *item, m[1], "退出");
    ASSERT_GT(quit, 0) << "no quit item in the exported menu";
    ASSERT_EQ(bus.call(item->service, m[1], "com.canonical.dbusmenu.Event",
                       {std::to_string(quit), "clicked", "<0>", "0"})
                  .code,
              0);
    auto code = s.app.wait_exit();
    ASSERT_TRUE(code.has_value()) << "quit did not end the process";
    EXPECT_EQ(*code, 0);
}

// ICCCM's WM_STATE: 3 is IconicState, a window the window list can bring back (1 is shown, 0 withdrawn,
// which is what hiding does).
long wm_state(Session& s) {
    auto state = s.x.cardinals(s.main, "WM_STATE", XInternAtom(s.x.raw(), "WM_STATE", False));
    return state.empty() ? -1 : state[0];
}

TEST(DesktopTray, WithoutAnyTrayAClosingMinimisesTheWindowAndTheLogSaysWhy) {
    BareDisplay display;  // no XEmbed tray
    ASSERT_TRUE(display.ready()) << "no X server of our own";
    PrivateBus bus(PrivateBus::Bare);  // no StatusNotifierWatcher
    ASSERT_TRUE(bus.ready()) << "no private bus";
    Session s;
    await_window(s, kLightPage);
    if (HasFatalFailure()) return;

    // The window manager's close (Alt+F4, a taskbar's close).
    s.x.request_close(s.main);
    EXPECT_TRUE(pump_until([&] { return wm_state(s) == 3; })) << "the window was not minimised";
    auto state = s.x.atom_list(s.main, "_NET_WM_STATE");
    EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_HIDDEN"), state.end());
    EXPECT_TRUE(s.app.running());

    // The page's own close button, once the window list brought the window back.
    run({"xdotool", "windowactivate", std::to_string(s.main)});
    ASSERT_TRUE(pump_until([&] { return wm_state(s) == 1 && s.x.is_viewable(s.main); }));
    click_element(s, kCloseButton);
    EXPECT_TRUE(pump_until([&] { return wm_state(s) == 3; })) << "the close button did not minimise";
    EXPECT_TRUE(s.app.running());

    std::string log;
    EXPECT_TRUE(pump_until([&] { return (log = read_log(s.app)).find("[tray]") != std::string::npos; }));
    EXPECT_NE(log.find("[WARN] [tray] no system tray shows the icon"), std::string::npos) << log;
}

}  // namespace
