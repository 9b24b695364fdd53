// The asynchronous runtime: tasks, the blocking pool, timers and escaped exceptions.
// (Task bodies take what they use as parameters: a capturing lambda would be gone before its task runs.)
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/log.h"

namespace {

using namespace std::chrono_literals;

// A generous bound for waiting on a future: a time-out here is a failure, not a timing goal.
constexpr auto kWait = 20s;

// Runs two blocking calls from one task and reports the first call's result plus one, and whether
// the task resumed on the thread it started on. The promise is held by reference, so the test must
// keep it alive until it is set.
rt::Task<void> blocking_round_trip(rt::Runtime& runtime, std::promise<std::pair<int, bool>>& done) {
    auto worker = std::this_thread::get_id();
    int v = co_await runtime.blocking([worker] {
        // The blocking function must run on a thread other than the worker that awaited it.
        EXPECT_NE(std::this_thread::get_id(), worker);
        return 41;
    });
    co_await runtime.blocking([] {});  // a void function works too
    // With 41 returned, the test expects 42. The thread comparison checks that the task came back
    // to its worker after both awaits.
    done.set_value({v + 1, std::this_thread::get_id() == worker});
}

TEST(Runtime, BlockingWorkRunsOffTheWorkersAndReturnsItsValue) {
    rt::Runtime runtime(1, 2);
    std::promise<std::pair<int, bool>> done;
    runtime.spawn(blocking_round_trip(runtime, done));
    auto f = done.get_future();
    ASSERT_EQ(f.wait_for(kWait), std::future_status::ready);
    auto [value, back_on_worker] = f.get();
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(back_on_worker);
}

rt::Task<void> blocking_throws(rt::Runtime& runtime, std::promise<std::string>& done) {
    try {
        // The return type is spelled out because a lambda whose body only throws would deduce
        // void.
        co_await runtime.blocking([]() -> int { throw std::runtime_error("disk gone"); });
        done.set_value("no exception");
    } catch (const std::exception& e) {
        done.set_value(e.what());
    }
}

TEST(Runtime, ExceptionOfBlockingWorkReachesTheTask) {
    rt::Runtime runtime;
    std::promise<std::string> done;
    runtime.spawn(blocking_throws(runtime, done));
    auto f = done.get_future();
    ASSERT_EQ(f.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(f.get(), "disk gone");
}

struct Order {
    std::mutex m;
    std::vector<std::string> seen;
    std::promise<void> both;
    void note(std::string what) {
        std::lock_guard lock(m);
        seen.push_back(std::move(what));
        // The promise is fulfilled exactly when the second name arrives, so the test can wait for
        // both tasks at once.
        if (seen.size() == 2) both.set_value();
    }
};

rt::Task<void> note_after(rt::Runtime& runtime, Order& order, std::chrono::milliseconds wait,
                          std::string name) {
    // A zero wait skips the await entirely, so "fast" notes its name without suspending.
    if (wait.count() > 0) co_await runtime.sleep(wait);
    order.note(std::move(name));
}

TEST(Runtime, SleepingTaskDoesNotHoldTheOnlyWorker) {
    rt::Runtime runtime(1, 1);
    Order order;
    runtime.spawn(note_after(runtime, order, 300ms, "slow"));
    runtime.spawn(note_after(runtime, order, 0ms, "fast"));
    ASSERT_EQ(order.both.get_future().wait_for(kWait), std::future_status::ready);
    // With one worker, "fast" can only come first if the sleeping "slow" task gave up the worker
    // during its 300 ms wait.
    EXPECT_EQ(order.seen, (std::vector<std::string>{"fast", "slow"}));
}

rt::Task<void> throws() {
    throw std::runtime_error("boom");
    // The unreachable co_return is what makes this function a coroutine, so the throw happens
    // inside the task body.
    co_return;
}

rt::Task<void> signal(std::promise<void>& p) {
    p.set_value();
    co_return;
}

TEST(Runtime, EscapedExceptionIsLoggedAndTheWorkerGoesOn) {
    std::promise<std::pair<rt::LogLevel, std::string>> logged;
    std::once_flag once;
    rt::set_log_sink([&](rt::LogLevel level, std::string_view msg) {
        // call_once keeps only the first log line, because a second set_value on the promise would
        // throw.
        std::call_once(once, [&] { logged.set_value({level, std::string(msg)}); });
    });
    rt::Runtime runtime(1, 1);
    runtime.spawn(throws());
    auto line = logged.get_future();
    ASSERT_EQ(line.wait_for(kWait), std::future_status::ready);
    std::promise<void> after;
    // A second task finishing on the single worker shows that the escaped exception did not stop
    // it.
    runtime.spawn(signal(after));
    EXPECT_EQ(after.get_future().wait_for(kWait), std::future_status::ready);
    // The sink captures locals by reference, so it is cleared before they go out of scope.
    rt::set_log_sink(nullptr);
    auto [level, text] = line.get();
    EXPECT_EQ(level, rt::LogLevel::Warn);
    EXPECT_NE(text.find("boom"), std::string::npos);
}

rt::Task<void> sleep_then_set(rt::Runtime& runtime, bool& ran) {
    // An hour-long sleep keeps the task pending for the whole test.
    co_await runtime.sleep(1h);
    ran = true;
}

TEST(Runtime, StopDropsPendingTasks) {
    auto runtime = std::make_unique<rt::Runtime>(1, 1);
    bool ran = false;
    runtime->spawn(sleep_then_set(*runtime, ran));
    // Destroying the runtime must return without resuming the sleeper. Otherwise it would write to
    // `ran`, a local that is about to be gone.
    runtime.reset();  // must not wait for the hour
    EXPECT_FALSE(ran);
}

}  // namespace
