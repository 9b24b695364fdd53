// The real program under Xvfb + openbox + trayer: its window, its tray, and how it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e/session.h"

namespace {

using namespace e2e;

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

void start(Session& s) { await_page(s, kLightPage); }

TEST(RealBinary, MainWindowIsFramelessAlwaysOnTopAndSizedByTheManifest) {
    Session s;  // a fresh profile of its own
    start(s);
    if (HasFatalFailure()) return;
    auto g = s.x.geometry(s.main);
    EXPECT_EQ(g.width, 280);
    EXPECT_EQ(g.height, 540);
    EXPECT_FALSE(s.x.has_decorations(s.main));
    EXPECT_TRUE(contains(s.x.atom_list(s.main, "_NET_WM_STATE"), "_NET_WM_STATE_ABOVE"));
    auto min = s.x.min_size(s.main);
    ASSERT_TRUE(min.has_value());
    EXPECT_EQ(*min, (std::pair{260, 400}));

    // The window manager keeps it from becoming smaller than the minimum.
    run({"xdotool", "windowsize", std::to_string(s.main), "100", "100"});
    EXPECT_TRUE(pump_until([&] {
        auto gg = s.x.geometry(s.main);
        return gg.width == 260 && gg.height == 400;
    }));
}

TEST(RealBinary, AStoredSizeLargerThanTheScreenStaysOnTheScreenAndThePageKeepsRunning) {
    Profile profile;
    {
        Session first(profile.path());  // the first start makes the page's storage
        start(first);
        if (HasFatalFailure()) return;
        quit_from_tray(first);
    }
    ASSERT_TRUE(write_storage(profile.path(),
                              {{"pn-window-state", R"({"x":0,"y":0,"width":100000,"height":100000})"}}));
    Session s(profile.path());
    start(s);
    if (HasFatalFailure()) return;
    // The page restores the size; the host keeps it to the screen (1280x800, no panel takes room).
    Geometry g;
    EXPECT_TRUE(pump_until([&] {
        g = s.x.geometry(s.main);
        return g.width == 1280 && g.height == 800;
    })) << g.width
        << "x" << g.height;
    // The page still paints, and its web process never ended.
    const auto spot = drag_spot(s);
    EXPECT_EQ(s.x.pixel(s.main, spot.first - g.x, spot.second - g.y), kLightPage);
    std::ifstream in(s.app.profile() + "/.local/share/zvn-plenora/app.log");
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_EQ(log.str().find("web content process"), std::string::npos) << log.str();
    // The window covers the tray here (the test's tray takes no room from the work area): out of the way.
    s.x.request_close(s.main);
    ASSERT_TRUE(pump_until([&] { return !s.x.is_viewable(s.main); }));
    quit_from_tray(s);
}

TEST(RealBinary, CloseRequestOnlyHidesTheWindowAndTheTrayBringsItBack) {
    Session s;  // a fresh profile of its own
    start(s);
    if (HasFatalFailure()) return;
    s.x.request_close(s.main);
    EXPECT_TRUE(pump_until([&] { return !s.x.is_viewable(s.main); })) << "close did not hide the window";
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(s.app.running());

    pick_tray_item(s, 1);  // 显示窗口
    EXPECT_TRUE(pump_until([&] { return s.x.is_viewable(s.main); })) << "tray show did not show the window";

    pick_tray_item(s, 2);  // 隐藏窗口
    EXPECT_TRUE(pump_until([&] { return !s.x.is_viewable(s.main); })) << "tray hide did not hide the window";
    EXPECT_TRUE(s.app.running());
}

TEST(RealBinary, LeftClickOnTheTrayIconTogglesTheWindow) {
    Session s;  // a fresh profile of its own
    start(s);
    if (HasFatalFailure()) return;
    click_tray(s, 1);
    EXPECT_TRUE(pump_until([&] { return !s.x.is_viewable(s.main); })) << "left click did not hide";
    run({"xdotool", "key", "Escape"});  // the menu also opens on a left click
    EXPECT_TRUE(pump_until([&] { return !menu_open(s); })) << "Escape did not close the menu";
    click_tray(s, 1);
    EXPECT_TRUE(pump_until([&] { return s.x.is_viewable(s.main); })) << "left click did not show";
    run({"xdotool", "key", "Escape"});
}

TEST(RealBinary, TrayQuitEndsTheProcessWithCodeZeroEvenWhenHidden) {
    Session s;  // a fresh profile of its own
    start(s);
    if (HasFatalFailure()) return;
    s.x.request_close(s.main);
    ASSERT_TRUE(pump_until([&] { return !s.x.is_viewable(s.main); }));
    pick_tray_item(s, 3);  // 退出
    auto code = s.app.wait_exit();
    ASSERT_TRUE(code.has_value()) << "quit did not end the process";
    EXPECT_EQ(*code, 0);
}

TEST(RealBinary, StartWritesTheMissingIconWarningToTheLog) {
    Session s;  // a fresh profile of its own
    start(s);
    if (HasFatalFailure()) return;
    std::string log;
    EXPECT_TRUE(pump_until([&] {
        std::ifstream in(s.app.profile() + "/.local/share/zvn-plenora/app.log");
        std::stringstream ss;
        ss << in.rdbuf();
        log = ss.str();
        return !log.empty();
    }));
    // The first line, once (the page's storage adds lines of its own).
    const std::string warning = "[WARN] [warn] 未配置窗口图标，托盘将使用系统默认图标\n";
    EXPECT_EQ(log.substr(0, warning.size()), warning);
    EXPECT_EQ(log.find(warning, 1), std::string::npos) << log;
}

TEST(RealBinary, UninstallReportModeShowsNothingAndEndsWithCodeZero) {
    Plenora app({"--uninstall-report", "--reason"});
    auto code = app.wait_exit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    XSession x;
    EXPECT_TRUE(x.windows_of(app.pid()).empty());
}

}  // namespace
