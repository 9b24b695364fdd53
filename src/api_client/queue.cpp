/*
 * Keeps the offline queue as a deque under one mutex, so each call is atomic on its own; a batch
 * is taken from the front and what is kept goes back through put_back.
 */
#include "api_client/queue.h"

#include <algorithm>

namespace api_client {

void EventQueue::push(QueuedPayload p) {
    std::lock_guard lock(m_);
    items_.push_back(std::move(p));
    // Only one entry can be over at a time, so one pop restores the size: 1000 items plus one
    // gives 1001, then 1000.
    if (items_.size() > kCapacity) items_.pop_front();
}

std::vector<QueuedPayload> EventQueue::take_front(std::size_t n) {
    std::lock_guard lock(m_);
    n = std::min(n, items_.size());
    std::vector<QueuedPayload> batch(
        std::make_move_iterator(items_.begin()),
        std::make_move_iterator(items_.begin() + static_cast<std::ptrdiff_t>(n)));
    items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(n));
    return batch;
}

void EventQueue::put_back(std::vector<QueuedPayload> kept) {
    std::lock_guard lock(m_);
    // Walking kept backwards and pushing each to the front keeps its order: [c] with kept [a, b]
    // becomes [b, c], then [a, b, c].
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        if (items_.size() >= kCapacity) break;  // the rest of `kept`, its earliest entries, is dropped
        items_.push_front(std::move(*it));
    }
}

void EventQueue::clear() {
    std::lock_guard lock(m_);
    items_.clear();
}

std::size_t EventQueue::size() const {
    std::lock_guard lock(m_);
    return items_.size();
}

std::vector<QueuedPayload> EventQueue::snapshot() const {
    std::lock_guard lock(m_);
    return {items_.begin(), items_.end()};
}

}  // namespace api_client
