#pragma once
// The offline queue: telemetry payloads whose sending failed, each with the path it was meant for, kept in
// memory (never on disk) until a flush delivers or discards them. At most kCapacity payloads: the oldest
// give way.
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "api_client/records.h"

namespace api_client {

struct QueuedPayload {
    std::string path;  // "/v1/logs/error", "/v1/usage", ...
    Json payload;      // as enriched when it was first sent
};

class EventQueue {
public:
    static constexpr std::size_t kCapacity = 1000;

    // Appends at the back; over capacity the payload at the front (the oldest) is dropped.
    void push(QueuedPayload p);
    // Takes up to n payloads from the front, in queue order.
    std::vector<QueuedPayload> take_front(std::size_t n);
    // Returns payloads to the front in the order they have, ahead of the queue, while it holds fewer than
    // kCapacity; when it fills up, the earliest of `kept` are the ones dropped.
    void put_back(std::vector<QueuedPayload> kept);
    void clear();
    std::size_t size() const;
    std::vector<QueuedPayload> snapshot() const;

private:
    mutable std::mutex m_;
    std::deque<QueuedPayload> items_;
};

}  // namespace api_client
