// The start-up telemetry tasks against the loopback service: the launch event (only with the consent
// stored in its file) and the heartbeat (a usage report every period, a flush every fifth, and its end
// once the program quits).
#include "api_client/tasks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cloud_fixture.h"

namespace cloudtest {
namespace {

namespace fs = std::filesystem;

class TasksTest : public CloudTest {
protected:
    void store_consent(const char* text) {
        fs::create_directories(root() / "identity");
        std::ofstream(root() / "identity/telemetry_consent") << text;
        fs::permissions(root() / "identity/telemetry_consent",
                        fs::perms::owner_read | fs::perms::owner_write);
    }
};

TEST_F(TasksTest, LaunchEventFollowsTheStoredConsent) {
    service().identity.set_consent_flag(false);
    store_consent("false");
    run(api_client::app_launch_task(host()));
    EXPECT_EQ(fake().requests().size(), 0u);
    EXPECT_FALSE(fs::exists(root() / "identity/user_id"));
    EXPECT_FALSE(fs::exists(root() / "identity/device_id"));

    store_consent("true\n");
    run(api_client::app_launch_task(host()));
    auto seen = fake().requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["url"], "/v1/analytics/events");
    Json body = body_of(seen[0]);
    EXPECT_EQ(body["event"], "app_launch");
    EXPECT_EQ(body["properties"], Json::object());
    EXPECT_TRUE(fs::exists(root() / "identity/device_id"));
    std::ifstream user(root() / "identity/user_id");
    EXPECT_EQ(body["userId"], std::string(std::istreambuf_iterator<char>(user), {}));
}

rt::Task<void> heartbeat_then_signal(host::Host& host, std::promise<void>& ended) {
    co_await api_client::heartbeat_task(host);
    ended.set_value();
}

TEST_F(TasksTest, HeartbeatReportsEachPeriodFlushesEveryFifthAndEndsWhenTheProgramQuits) {
    service().queue.push({"/v1/logs/error", {{"message", "queued"}}});
    std::promise<void> ended;
    host().runtime().spawn(heartbeat_then_signal(host(), ended));

    // Six ticks: six usage reports and the flush of the queued error report after the fifth.
    std::vector<Json> seen;
    for (std::size_t n = 7;; ++n) {
        seen = fake().wait_for(n);
        std::size_t usage = 0;
        for (const auto& r : seen) usage += r["url"] == "/v1/usage";
        if (usage >= 6) break;
    }
    host().app_quitting.store(true);
    ASSERT_EQ(ended.get_future().wait_for(30s), std::future_status::ready);
    const auto after_end = fake().requests().size();

    std::vector<std::string> order;
    for (const auto& r : seen) order.push_back(r["url"].get<std::string>());
    std::vector<std::string> expected(5, "/v1/usage");
    expected.push_back("/v1/logs/error");
    expected.push_back("/v1/usage");
    ASSERT_GE(order.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 7), expected);
    const Json usage = body_of(seen[0]);
    EXPECT_EQ(usage["duration"], 60);
    EXPECT_EQ(usage["page"], "main");
    EXPECT_EQ(service().queue.size(), 0u);
    // Nothing is sent once the task has ended.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(fake().requests().size(), after_end);
}

TEST_F(TasksTest, HeartbeatSendsNothingWithoutConsent) {
    service().identity.set_consent_flag(false);
    service().queue.push({"/v1/logs/error", {{"message", "queued"}}});
    std::promise<void> ended;
    host().runtime().spawn(heartbeat_then_signal(host(), ended));
    std::this_thread::sleep_for(300ms);  // some ten ticks, two of them flush ticks (fewer on a slow machine)
    host().app_quitting.store(true);
    ASSERT_EQ(ended.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_EQ(fake().requests().size(), 0u);
    EXPECT_EQ(service().queue.size(), 1u);
}

}  // namespace
}  // namespace cloudtest
