#pragma once
// The asynchronous runtime: a pool of worker threads running C++20 coroutine tasks (Asio), a separate
// pool for blocking work, and timers. Replies to the page are never sent from here directly: they go
// through shell::Reply, which carries them to the main thread.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>

namespace rt {

template <class T>
using Task = asio::awaitable<T>;

// GCC 12 mis-copies a temporary function object whose members are not trivially copyable (a lambda
// capturing a string or a smart pointer by value) when it is written inside a co_await expression: the
// task later frees memory it does not own. Functions that take work to run from a task (blocking(),
// shell::call_on_main) therefore refuse such a temporary at compile time: capture by reference (the
// task's frame outlives the wait) or by trivially copyable values, or name the function object first
// and pass it by name.
template <class F>
inline constexpr bool kWorkPassableInCoAwait =
    std::is_lvalue_reference_v<F> || std::is_trivially_copyable_v<std::remove_cvref_t<F>>;

class Runtime {
public:
    // Default sizes: two workers (tasks mostly wait on the network or timers) and up to four threads
    // for blocking work (credential store, file copies, waiting for a child process).
    explicit Runtime(unsigned workers = 2, unsigned blocking_threads = 4);
    ~Runtime();  // stops and joins every thread; pending tasks are dropped
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io() { return io_; }

    // Starts a task on the worker pool; an exception that escapes it is logged (warning) and dropped.
    // Any thread. Write the task as a function (or a capture-less lambda) that takes its inputs as
    // parameters: a capturing lambda's closure is destroyed before the task body runs.
    void spawn(Task<void> task);

    // Runs fn on the blocking pool and resumes the awaiting task on a worker with its result.
    template <class F>
    auto blocking(F&& fn) -> Task<std::invoke_result_t<std::remove_cvref_t<F>&>>;

    // Waits without blocking a worker.
    Task<void> sleep(std::chrono::steady_clock::duration d);

    void stop();

private:
    asio::io_context io_;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    asio::thread_pool& blocking_pool();
    void start_workers(unsigned workers);
};

}  // namespace rt

#include "runtime/runtime_impl.h"  // IWYU pragma: export
