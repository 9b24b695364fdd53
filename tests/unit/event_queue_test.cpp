// The offline queue's bounds: the oldest payload gives way at the cap, a batch comes from the front, and
// kept payloads return to the front in their order while there is room.
#include <gtest/gtest.h>

#include "api_client/queue.h"

namespace {

using api_client::EventQueue;
using api_client::QueuedPayload;

QueuedPayload payload(int n) { return {"/v1/usage", {{"n", n}}}; }

std::vector<int> numbers(const std::vector<QueuedPayload>& items) {
    std::vector<int> out;
    for (const auto& p : items) out.push_back(p.payload["n"].get<int>());
    return out;
}

std::vector<int> range(int from, int to) {
    std::vector<int> out;
    for (int i = from; i <= to; ++i) out.push_back(i);
    return out;
}

TEST(EventQueue, TheOldestGivesWayAtTheCap) {
    EventQueue q;
    for (int i = 1; i <= 1001; ++i) q.push(payload(i));
    ASSERT_EQ(q.size(), 1000u);
    EXPECT_EQ(numbers(q.snapshot()), range(2, 1001));
}

TEST(EventQueue, BatchesComeFromTheFrontAndKeptOnesReturnAheadOfNewOnes) {
    EventQueue q;
    for (int i = 1; i <= 60; ++i) q.push(payload(i));
    auto batch = q.take_front(50);
    EXPECT_EQ(numbers(batch), range(1, 50));
    EXPECT_EQ(numbers(q.snapshot()), range(51, 60));
    q.push(payload(61));  // queued during the flush
    q.put_back({payload(3), payload(7), payload(8)});
    std::vector<int> expected{3, 7, 8};
    for (int i = 51; i <= 61; ++i) expected.push_back(i);
    EXPECT_EQ(numbers(q.snapshot()), expected);
    EXPECT_EQ(numbers(q.take_front(50)).size(), 14u);
    EXPECT_TRUE(q.take_front(50).empty());
}

TEST(EventQueue, PuttingBackIntoAFullQueueKeepsTheLatestOfTheKept) {
    struct Case {
        int queued, kept;
        std::vector<int> front;  // the kept payloads that made it back, first in the queue
    };
    const Case cases[] = {
        {995, 10, range(6, 10)},  // room for 5: the first 5 kept are dropped
        {1000, 3, {}},            // no room at all
        {0, 3, range(1, 3)},
        {990, 10, range(1, 10)},  // exactly enough room
    };
    for (const auto& c : cases) {
        EventQueue q;
        for (int i = 0; i < c.queued; ++i) q.push(payload(1000 + i));
        std::vector<QueuedPayload> kept;
        for (int i = 1; i <= c.kept; ++i) kept.push_back(payload(i));
        q.put_back(std::move(kept));
        auto all = numbers(q.snapshot());
        EXPECT_EQ(all.size(),
                  static_cast<std::size_t>(std::min(1000, c.queued + static_cast<int>(c.front.size()))));
        EXPECT_EQ(std::vector<int>(all.begin(), all.begin() + static_cast<long>(c.front.size())), c.front)
            << c.queued << " queued, " << c.kept << " kept";
    }
}

}  // namespace
