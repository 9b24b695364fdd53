// The dispatcher on a table of its own: synchronous commands answered on the calling thread, asynchronous
// ones from a task, queued ones from where they handed their work, and every way a command can end (a value,
// its own error, a bad argument, an exception of any kind) answered exactly once with the right text; no
// exception crosses the dispatcher.
#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/reply.h"
#include "support/temp_dir.h"

namespace {

using host::Json;
using namespace std::chrono_literals;

// What each command does, the same for both kinds.
host::CommandResult behave(const host::Call& call) {
    const std::string what = call.command.substr(call.command.find('_') + 1);
    if (what == "value") return Json{{"n", call.arg<std::int64_t>("n")}};
    if (what == "error") return host::CommandError{"失败: 原因"};
    if (what == "throws") throw std::runtime_error("崩溃了");
    if (what == "throwsOther") throw 42;
    return Json(nullptr);
}

host::CommandResult sync_command(const host::Call& call) { return behave(call); }

rt::Task<host::CommandResult> async_command(host::Call call) {
    co_await call.host.runtime().sleep(10ms);  // answered later, from a worker
    co_return behave(call);
}

// Reads its arguments and makes its result at once (what it throws is the dispatcher's to answer), and
// answers from another thread.
void queued_command(host::Call call, host::Answer answer) {
    host::CommandResult result = behave(call);
    std::thread([answer = std::move(answer), result = std::move(result)] { answer(result); }).detach();
}

constexpr host::CommandRow kTable[] = {
    {"sync_value", sync_command},
    {"sync_error", sync_command},
    {"sync_throws", sync_command},
    {"sync_throwsOther", sync_command},
    {"async_value", nullptr, async_command},
    {"async_error", nullptr, async_command},
    {"async_throws", nullptr, async_command},
    {"async_throwsOther", nullptr, async_command},
    {"queued_value", nullptr, nullptr, queued_command},
    {"queued_error", nullptr, nullptr, queued_command},
    {"queued_throws", nullptr, nullptr, queued_command},
    {"queued_throwsOther", nullptr, nullptr, queued_command},
};

struct Answer {
    std::string kind;  // "value" or "error"
    Json value;
    std::string error;
    bool operator==(const Answer&) const = default;
};

class Dispatcher : public testing::Test {
protected:
    support::TempDir dir_;
    rt::Runtime runtime_{2, 1};
    host::Host host_{runtime_, host::Folders::inside(dir_.path())};

    // Dispatches and waits for the one answer; none when there is none within a while.
    std::optional<Answer> call(const std::string& name, Json args, bool* handled = nullptr,
                               bool ending = false) {
        auto answered = std::make_shared<std::promise<Answer>>();
        auto count = std::make_shared<int>(0);
        shell::Invocation inv{name, std::move(args), "main",
                              shell::make_reply([answered, count](shell::ReplyOutcome o) {
                                  if (++*count > 1) return;
                                  if (o.index() == 0) {
                                      answered->set_value({"value", std::get<0>(o), ""});
                                  } else {
                                      answered->set_value({"error", nullptr, std::get<1>(o).message});
                                  }
                              })};
        inv.ending = ending;
        const bool known = app::dispatch(kTable, host_, inv);
        if (handled) *handled = known;
        auto future = answered->get_future();
        if (future.wait_for(known ? 10s : 200ms) != std::future_status::ready) return std::nullopt;
        return future.get();
    }
};

TEST_F(Dispatcher, AnswersEveryEndingOfBothKinds) {
    auto error = [](std::string text) { return Answer{"error", nullptr, std::move(text)}; };
    const struct {
        const char* what;
        Json args;
        Answer answer;
    } cases[] = {
        {"value", {{"n", 7}, {"extra", "ignored"}}, {"value", {{"n", 7}}, ""}},
        {"value", Json::object(),
         error("invalid args `n` for command `{kind}_value`: command {kind}_value missing required key n")},
        {"value",
         {{"n", "7"}},
         error("invalid args `n` for command `{kind}_value`: ")},  // + the reader's own description
        {"error", Json::object(), error("失败: 原因")},
        {"throws", Json::object(), error("崩溃了")},
        {"throwsOther", Json::object(), error("command failed")},
    };
    for (const std::string kind : {"sync", "async", "queued"}) {
        for (const auto& c : cases) {
            const std::string name = kind + "_" + c.what;
            SCOPED_TRACE(name + " " + c.args.dump());
            Answer expected = c.answer;
            for (auto at = expected.error.find("{kind}"); at != std::string::npos;
                 at = expected.error.find("{kind}"))
                expected.error.replace(at, 6, kind);
            auto got = call(name, c.args);
            ASSERT_TRUE(got) << "not answered";
            if (expected.error.ends_with(": ")) {
                EXPECT_TRUE(got->error.starts_with(expected.error) &&
                            got->error.size() > expected.error.size())
                    << got->error;
            } else {
                EXPECT_EQ(*got, expected) << got->error;
            }
        }
    }
}

TEST_F(Dispatcher, ANameNotInTheTableIsNotHandled) {
    bool handled = true;
    EXPECT_FALSE(call("Sync_value", {{"n", 1}}, &handled));
    EXPECT_FALSE(handled);
}

TEST_F(Dispatcher, WhileTheProgramStartsAgainOnlyAQueuedCommandStarts) {
    for (const char* name : {"sync_value", "async_value"}) {
        bool handled = true;
        EXPECT_FALSE(call(name, {{"n", 1}}, &handled, true)) << name;
        EXPECT_FALSE(handled) << name;
    }
    bool handled = false;
    EXPECT_EQ(call("queued_value", {{"n", 3}}, &handled, true), (Answer{"value", {{"n", 3}}, ""}));
    EXPECT_TRUE(handled);
}

TEST_F(Dispatcher, AnAsynchronousCommandDoesNotHoldUpASynchronousOneCalledAfterIt) {
    std::mutex m;
    std::vector<std::string> order;
    auto record = [&](std::string name) {
        return shell::make_reply([&m, &order, name](shell::ReplyOutcome) {
            std::lock_guard lock(m);
            order.push_back(name);
        });
    };
    shell::Invocation slow{"async_value", {{"n", 1}}, "main", record("async")};
    shell::Invocation quick{"sync_value", {{"n", 2}}, "main", record("sync")};
    ASSERT_TRUE(app::dispatch(kTable, host_, slow));  // returns at once: the work runs as a task
    ASSERT_TRUE(app::dispatch(kTable, host_, quick));
    for (int i = 0; i < 1000; ++i) {
        {
            std::lock_guard lock(m);
            if (order.size() == 2) break;
        }
        std::this_thread::sleep_for(10ms);
    }
    std::lock_guard lock(m);
    EXPECT_EQ(order, (std::vector<std::string>{"sync", "async"}));
}

}  // namespace
