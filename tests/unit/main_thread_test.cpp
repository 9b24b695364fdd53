// Awaiting main-thread work from a task (shell::call_on_main), against an application whose main thread
// is the test's: the value or exception comes back to the task on a worker, the waiting task holds no
// worker, and work dropped by an ending application ends the wait.
#include "shell/main_thread.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "fake_app.h"

namespace {

using namespace std::chrono_literals;

// A generous bound for waiting on a future: a time-out here is a failure, not a timing goal.
constexpr auto kWait = 20s;

struct Seen {
    std::string value;
    std::thread::id ran_on, resumed_on;
};

rt::Task<void> ask_main(shell::App& app, bool fail, std::promise<Seen>& done) {
    Seen seen;
    const std::string suffix = "-from-main";
    try {
        seen.value = co_await shell::call_on_main(app, [&](shell::App&) {
            seen.ran_on = std::this_thread::get_id();
            if (fail) throw std::runtime_error("window gone");
            return "value" + suffix;
        });
    } catch (const std::exception& e) {
        seen.value = std::string("error: ") + e.what();
    }
    seen.resumed_on = std::this_thread::get_id();
    done.set_value(seen);
}

TEST(CallOnMain, HandsTheValueOrTheExceptionBackToTheTaskOnAWorker) {
    test::FakeApp app;
    for (bool fail : {false, true}) {
        std::promise<Seen> done;
        auto seen = done.get_future();
        app.runtime().spawn(ask_main(app, fail, done));
        while (seen.wait_for(1ms) != std::future_status::ready) app.pump();
        Seen s = seen.get();
        EXPECT_EQ(s.value, fail ? "error: window gone" : "value-from-main");
        EXPECT_EQ(s.ran_on, std::this_thread::get_id());      // the work ran on the "main thread"
        EXPECT_NE(s.resumed_on, std::this_thread::get_id());  // the task went on on a worker
    }
}

rt::Task<void> wait_for_main(shell::App& app, std::promise<int>& done) {
    done.set_value(co_await shell::call_on_main(app, [](shell::App&) { return 7; }));
}

rt::Task<void> other_task(std::promise<void>& done) {
    done.set_value();
    co_return;
}

TEST(CallOnMain, AWaitingTaskHoldsNoWorker) {
    test::FakeApp app(/*workers=*/1);
    std::promise<int> waited;
    std::promise<void> other;
    app.runtime().spawn(wait_for_main(app, waited));
    app.runtime().spawn(other_task(other));
    // The main thread has not run the work yet; the one worker must still be free for the other task.
    ASSERT_EQ(other.get_future().wait_for(kWait), std::future_status::ready);
    auto value = waited.get_future();
    while (value.wait_for(1ms) != std::future_status::ready) app.pump();
    EXPECT_EQ(value.get(), 7);
}

rt::Task<void> wait_past_the_end(shell::App& app, std::promise<std::string>& done) {
    try {
        co_await shell::call_on_main(app, [](shell::App&) {});
        done.set_value("ran");
    } catch (const shell::AppEnded& e) {
        done.set_value(e.what());
    }
}

TEST(CallOnMain, WorkDroppedByAnEndingApplicationEndsTheWait) {
    test::FakeApp app;
    std::promise<std::string> done;
    auto outcome = done.get_future();
    app.runtime().spawn(wait_past_the_end(app, done));
    while (app.queued() == 0) std::this_thread::yield();  // the task is waiting for its work
    app.end();
    ASSERT_EQ(outcome.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(outcome.get(), "the application has ended");
}

}  // namespace
