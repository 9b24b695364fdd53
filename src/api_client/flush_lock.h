#pragma once
// A lock that a task waits for without holding a worker: one flush of the offline queue at a time; a
// second flush waits its turn (it is not skipped).
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "runtime/runtime.h"

namespace api_client {

class FlushLock {
public:
    // Resumes the task (on its own executor) once it holds the lock.
    rt::Task<void> lock();
    // Hands the lock to the next waiter, or frees it.
    void unlock();

    // Releases a lock taken with lock() when the task's scope ends, however it ends:
    //   co_await flush_lock.lock();
    //   FlushLock::Held held(flush_lock);
    class Held {
    public:
        explicit Held(FlushLock& l) : lock_(l) {}
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held() { lock_.unlock(); }

    private:
        FlushLock& lock_;
    };

private:
    std::mutex m_;
    bool held_ = false;
    std::deque<std::function<void()>> waiters_;  // each resumes one waiting task
};

}  // namespace api_client
