// What the framework gives the host's subsystems, against the real X server: the monitors, and main-thread
// work awaited from a task of the application's runtime (and released when the application ends).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "harness.h"
#include "shell/main_thread.h"
#include "shell/shell.h"

namespace {

TEST(Monitors, TheAppAndItsWindowReportTheScreenInPhysicalPixels) {
    auto f = harness::build_fixture_app(harness::fixture_context("index.html?t=idle"));
    ASSERT_TRUE(f) << f.error();
    f.value().wait_for_report();
    shell::App& app = *f.value().app;

    auto all = app.available_monitors();
    ASSERT_EQ(all.size(), 1u);  // scripts/test runs one 1280x800 screen
    const shell::Monitor& m = all[0];
    EXPECT_EQ(m.rect, (shell::Rect{0, 0, 1280, 800}));
    EXPECT_EQ(m.scale_factor, 1.0);
    // The work area lies within the monitor (the tray's panel may take a strip of it).
    EXPECT_GE(m.work_area.x, 0);
    EXPECT_GE(m.work_area.y, 0);
    EXPECT_GT(m.work_area.width, 0);
    EXPECT_GT(m.work_area.height, 0);
    EXPECT_LE(m.work_area.x + m.work_area.width, 1280);
    EXPECT_LE(m.work_area.y + m.work_area.height, 800);

    EXPECT_EQ(app.primary_monitor(), std::optional<shell::Monitor>(m));
    auto current = app.window("main")->current_monitor();
    ASSERT_TRUE(current) << current.error();
    EXPECT_EQ(current.value(), std::optional<shell::Monitor>(m));
}

struct Flags {
    std::atomic<bool> started{false};      // the task runs and is about to wait
    std::atomic<bool> frame_ended{false};  // the task's frame is gone, finished or not
};

// Reads the window's position on the main thread, from a task.
rt::Task<void> read_position(shell::App& app, std::shared_ptr<std::optional<std::pair<int, int>>> out,
                             std::shared_ptr<Flags> flags) {
    struct Guard {
        std::shared_ptr<Flags> flags;
        ~Guard() { flags->frame_ended = true; }
    } guard{flags};
    flags->started = true;
    auto pos =
        co_await shell::call_on_main(app, [](shell::App& a) { return a.window("main")->outer_position(); });
    if (pos) *out = pos.value();
}

TEST(MainThreadWork, ATaskReadsTheWindowThroughTheMainThread) {
    auto f = harness::build_fixture_app(harness::fixture_context("index.html?t=idle"));
    ASSERT_TRUE(f) << f.error();
    f.value().wait_for_report();
    shell::App& app = *f.value().app;
    ASSERT_TRUE(app.window("main")->set_position(150, 120));
    ASSERT_TRUE(support::pump_until([&] {
        return app.window("main")->outer_position().value() == std::pair{150, 120};
    }));

    auto out = std::make_shared<std::optional<std::pair<int, int>>>();
    auto flags = std::make_shared<Flags>();
    app.runtime().spawn(read_position(app, out, flags));
    ASSERT_TRUE(support::pump_until([&] { return flags->frame_ended.load(); }));
    EXPECT_EQ(*out, (std::pair{150, 120}));
}

TEST(MainThreadWork, AWaitingTaskIsReleasedWhenTheApplicationEnds) {
    auto f = harness::build_fixture_app(harness::fixture_context("index.html?t=idle"));
    ASSERT_TRUE(f) << f.error();
    f.value().wait_for_report();
    auto out = std::make_shared<std::optional<std::pair<int, int>>>();
    auto flags = std::make_shared<Flags>();
    f.value().app->runtime().spawn(read_position(*f.value().app, out, flags));
    // The main loop does not turn again before the application goes: the work never runs. (Ending the
    // application joins the worker, which posts the work in the same step that set `started`.)
    while (!flags->started) std::this_thread::yield();
    f.value().app.reset();
    EXPECT_TRUE(flags->frame_ended.load());  // the frame went with the application's runtime, not leaked
    EXPECT_FALSE(out->has_value());
    support::pump_for(std::chrono::milliseconds(50));  // a late main-loop turn finds nothing to run
}

}  // namespace
