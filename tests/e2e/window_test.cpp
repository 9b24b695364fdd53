// The real program under Xvfb + openbox + trayer: its window, its tray, and how it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e/driver.h"

namespace {

using namespace e2e;

constexpr const char* kTitle = "Zorvane Plenora";

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

struct Started {
    Plenora app;
    XSession x;
    Window main = 0;
    Window tray = 0;
};

// Starts the program and waits for its window and its tray icon.
void start(Started& s) {
    ASSERT_TRUE(wait_until([&] {
        auto w = s.x.window_titled(s.app.pid(), kTitle);
        if (w && s.x.is_viewable(*w)) s.main = *w;
        return s.main != 0;
    })) << "the main window never appeared";
    ASSERT_TRUE(wait_until([&] {
        auto t = s.x.tray_icon_of(s.app.pid());
        if (t) s.tray = *t;
        return s.tray != 0;
    })) << "the tray icon never appeared";
}

void click(XSession& x, Window w, int button) {
    auto g = x.geometry(w);
    run({"xdotool", "mousemove", std::to_string(g.x + g.width / 2), std::to_string(g.y + g.height / 2), "click",
         std::to_string(button)});
}

// Opens the tray menu with a right click and picks the n-th item (1-based, separator skipped).
void pick_tray_item(XSession& x, Window tray, int n) {
    click(x, tray, 3);
    // The menu grabs the keyboard once it is up; walk to the item and choose it.
    std::this_thread::sleep_for(500ms);
    std::vector<std::string> keys{"xdotool", "key", "--delay", "80"};
    for (int i = 0; i < n; ++i) keys.push_back("Down");
    keys.push_back("Return");
    run(keys);
}

TEST(RealBinary, MainWindowIsFramelessAlwaysOnTopAndSizedByTheManifest) {
    Started s;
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
    EXPECT_TRUE(wait_until([&] {
        auto gg = s.x.geometry(s.main);
        return gg.width == 260 && gg.height == 400;
    }));
}

TEST(RealBinary, CloseRequestOnlyHidesTheWindowAndTheTrayBringsItBack) {
    Started s;
    start(s);
    if (HasFatalFailure()) return;
    s.x.request_close(s.main);
    EXPECT_TRUE(wait_until([&] { return !s.x.is_viewable(s.main); })) << "close did not hide the window";
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(s.app.running());

    pick_tray_item(s.x, s.tray, 1);  // 显示窗口
    EXPECT_TRUE(wait_until([&] { return s.x.is_viewable(s.main); })) << "tray show did not show the window";

    pick_tray_item(s.x, s.tray, 2);  // 隐藏窗口
    EXPECT_TRUE(wait_until([&] { return !s.x.is_viewable(s.main); })) << "tray hide did not hide the window";
    EXPECT_TRUE(s.app.running());
}

TEST(RealBinary, LeftClickOnTheTrayIconTogglesTheWindow) {
    Started s;
    start(s);
    if (HasFatalFailure()) return;
    click(s.x, s.tray, 1);
    EXPECT_TRUE(wait_until([&] { return !s.x.is_viewable(s.main); })) << "left click did not hide";
    run({"xdotool", "key", "Escape"});  // the menu also opens on a left click
    std::this_thread::sleep_for(300ms);
    click(s.x, s.tray, 1);
    EXPECT_TRUE(wait_until([&] { return s.x.is_viewable(s.main); })) << "left click did not show";
    run({"xdotool", "key", "Escape"});
}

TEST(RealBinary, TrayQuitEndsTheProcessWithCodeZeroEvenWhenHidden) {
    Started s;
    start(s);
    if (HasFatalFailure()) return;
    s.x.request_close(s.main);
    ASSERT_TRUE(wait_until([&] { return !s.x.is_viewable(s.main); }));
    pick_tray_item(s.x, s.tray, 3);  // 退出
    auto code = s.app.wait_exit();
    ASSERT_TRUE(code.has_value()) << "quit did not end the process";
    EXPECT_EQ(*code, 0);
}

TEST(RealBinary, StartWritesTheMissingIconWarningToTheLog) {
    Started s;
    start(s);
    if (HasFatalFailure()) return;
    std::string log;
    EXPECT_TRUE(wait_until([&] {
        std::ifstream in(s.app.profile() + "/.local/share/zvn-plenora/app.log");
        std::stringstream ss;
        ss << in.rdbuf();
        log = ss.str();
        return !log.empty();
    }));
    EXPECT_EQ(log, "[WARN] [warn] 未配置窗口图标，托盘将使用系统默认图标\n");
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
