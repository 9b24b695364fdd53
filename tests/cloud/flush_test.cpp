// Flushing the offline queue against the loopback service: batches of 50 in queue order, each payload to
// its own path with a fresh time stamp, what is discarded and what returns to the front of the queue, the
// time budget, one flush at a time, and the consent gate.
#include <gtest/gtest.h>

#include <thread>

#include "api_client/telemetry.h"
#include "cloud_fixture.h"

namespace cloudtest {
namespace {

class FlushTest : public CloudTest {
protected:
    // Queues payloads numbered from..to, spread over the report paths.
    void queue(int from, int to) {
        const char* paths[] = {"/v1/analytics/events", "/v1/logs/error", "/v1/feedback", "/v1/usage"};
        for (int n = from; n <= to; ++n) {
            service().queue.push({paths[n % 4], {{"n", n}, {"timestamp", 1}, {"userId", "u_queued"}}});
        }
    }
    std::vector<int> queued() {
        std::vector<int> out;
        for (const auto& p : service().queue.snapshot()) out.push_back(p.payload["n"].get<int>());
        return out;
    }
    static std::vector<int> sent(const std::vector<Json>& requests) {
        std::vector<int> out;
        for (const auto& r : requests) out.push_back(body_of(r)["n"].get<int>());
        return out;
    }
    static std::vector<int> range(int from, int to) {
        std::vector<int> out;
        for (int i = from; i <= to; ++i) out.push_back(i);
        return out;
    }
    Answer flush() { return call("api_flush_queue"); }
};

TEST_F(FlushTest, SendsFiftyInQueueOrderEachToItsPathWithAFreshTimeStamp) {
    queue(1, 60);
    EXPECT_EQ(flush().value, Json(nullptr));
    auto seen = fake().requests();
    EXPECT_EQ(sent(seen), range(1, 50));
    EXPECT_EQ(queued(), range(51, 60));
    for (const auto& r : seen) {
        const Json body = body_of(r);
        const char* paths[] = {"/v1/analytics/events", "/v1/logs/error", "/v1/feedback", "/v1/usage"};
        EXPECT_EQ(r["url"], paths[body["n"].get<int>() % 4]);
        EXPECT_NE(body["timestamp"], 1);        // replaced
        EXPECT_EQ(body["userId"], "u_queued");  // kept
        EXPECT_EQ(r["body"], body.dump());      // still sorted and compact
    }
}

TEST_F(FlushTest, ARefusedPayloadIsDiscardedAndAServerErrorKeepsItFirst) {
    queue(1, 5);
    fake().script("*",
                  {{{"status", 200}}, {{"status", 200}}, {{"status", 400}, {"body", {{"message", "bad"}}}}});
    EXPECT_EQ(flush().value, Json(nullptr));
    EXPECT_EQ(sent(fake().requests()), range(1, 5));
    EXPECT_TRUE(queued().empty());

    fake().reset();
    queue(1, 5);
    const Json r503 = {{"status", 503}};
    fake().script("*", {{{"status", 200}}, {{"status", 200}}, r503, r503, r503});
    EXPECT_EQ(flush().value, Json(nullptr));
    EXPECT_EQ(sent(fake().requests()), (std::vector<int>{1, 2, 3, 3, 3, 4, 5}));
    EXPECT_EQ(queued(), (std::vector<int>{3}));
}

TEST_F(FlushTest, ATransportFailureStopsTheBatchAndPutsTheRestBackAheadOfNewPayloads) {
    queue(1, 5);
    // The third payload's connection drops on every attempt; the last attempt waits for the test.
    fake().script("*", {{{"status", 200}},
                        {{"status", 200}},
                        {{"drop", true}},
                        {{"drop", true}},
                        {{"hold", true}, {"then", {{"drop", true}}}}});
    std::thread flusher([&] { EXPECT_EQ(flush().value, Json(nullptr)); });
    fake().wait_for(5);
    service().queue.push({"/v1/usage", {{"n", 99}}});  // queued while the flush runs
    fake().release();
    flusher.join();
    EXPECT_EQ(sent(fake().requests()), (std::vector<int>{1, 2, 3, 3, 3}));
    EXPECT_EQ(queued(), (std::vector<int>{3, 4, 5, 99}));
}

TEST_F(FlushTest, TheBudgetEndsTheBatchAndKeepsTheRestInOrder) {
    service().config.timing.flush_budget = 8s;  // the stall ends it, not a slow first request
    queue(1, 4);
    fake().script("*", {{{"status", 200}}, {{"stall", true}}});
    EXPECT_EQ(flush().value, Json(nullptr));
    EXPECT_EQ(sent(fake().requests()), (std::vector<int>{1, 2}));
    EXPECT_EQ(queued(), (std::vector<int>{2, 3, 4}));
}

TEST_F(FlushTest, EveryFailureLeavesTheFlushAnsweringNull) {
    queue(1, 3);
    const Json r500 = {{"status", 500}};
    fake().script("*", {r500, r500, r500, r500, r500, r500, r500, r500, r500});
    EXPECT_EQ(flush().value, Json(nullptr));
    EXPECT_EQ(queued(), range(1, 3));
}

TEST_F(FlushTest, WithoutConsentNothingIsSentOrChanged) {
    queue(1, 3);
    service().identity.set_consent_flag(false);
    EXPECT_EQ(flush().value, Json(nullptr));
    EXPECT_EQ(queued(), range(1, 3));
    EXPECT_EQ(fake().requests().size(), 0u);
}

TEST_F(FlushTest, ASecondFlushWaitsForTheFirst) {
    queue(1, 2);
    fake().script("*", {{{"hold", true}, {"then", {{"status", 200}}}}});
    std::thread first([&] { flush(); });
    fake().wait_for(1);  // the first flush has its batch (1 and 2) and waits for the service
    queue(3, 3);
    std::thread second([&] { flush(); });
    std::this_thread::sleep_for(200ms);  // a second flush that did not wait would send 3 now
    fake().release();
    first.join();
    second.join();
    EXPECT_EQ(sent(fake().requests()), range(1, 3));
    EXPECT_TRUE(queued().empty());
}

TEST_F(FlushTest, AFailedUsageReportIsLaterFlushedToItsOwnPath) {
    fake().script("/v1/usage", {{{"drop", true}}, {{"drop", true}}, {{"drop", true}}});
    Answer a = call("api_report_usage", {{"duration", 60}, {"page", "main"}});
    EXPECT_FALSE(a.ok);
    auto queued_payload = service().queue.snapshot().at(0).payload;
    EXPECT_EQ(flush().value, Json(nullptr));
    auto seen = fake().requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[3]["url"], "/v1/usage");
    Json flushed = body_of(seen[3]);
    EXPECT_GE(flushed["timestamp"].get<std::int64_t>(), queued_payload["timestamp"].get<std::int64_t>());
    flushed.erase("timestamp");
    queued_payload.erase("timestamp");
    EXPECT_EQ(flushed, queued_payload);
    EXPECT_EQ(service().queue.size(), 0u);
}

}  // namespace
}  // namespace cloudtest
