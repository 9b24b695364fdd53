#pragma once
// A lock that a task waits for without holding a worker (one flush of the offline queue at a time, one
// download of a package at a time): a second task waits its turn, in the order they came.
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "runtime/runtime.h"

namespace rt {

class AsyncLock {
public:
    // Resumes the task (on its own executor) once it holds the lock.
    rt::Task<void> lock();
    // Hands the lock to the next waiter, or frees it.
    void unlock();

    // Releases a lock taken with lock() when the task's scope ends, however it ends:
    //   co_await lock.lock();
    //   AsyncLock::Held held(lock);
    class Held {
    public:
        explicit Held(AsyncLock& l) : lock_(l) {}
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held() { lock_.unlock(); }

    private:
        AsyncLock& lock_;
    };

private:
    std::mutex m_;
    bool held_ = false;
    std::deque<std::function<void()>> waiters_;  // each resumes one waiting task
};

}  // namespace rt
