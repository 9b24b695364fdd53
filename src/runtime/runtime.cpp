#include "runtime/runtime.h"

#include <asio/executor_work_guard.hpp>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/log.h"

namespace rt {

struct Runtime::Impl {
    explicit Impl(unsigned blocking_threads) : blocking(blocking_threads ? blocking_threads : 1) {}
    asio::thread_pool blocking;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<std::thread> workers;
    bool stopped = false;
};

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : impl_(std::make_unique<Impl>(blocking_threads)) {
    impl_->work.emplace(io_.get_executor());
    if (workers == 0) workers = 1;
    try {
        start_workers(workers);
    } catch (...) {
        stop();  // a runtime that could not start all its threads ends the ones it has
        throw;
    }
}

void Runtime::start_workers(unsigned workers) {
    for (unsigned i = 0; i < workers; ++i) {
        impl_->workers.emplace_back([this] {
            for (;;) {
                try {
                    io_.run();
                    return;
                } catch (const std::exception& e) {
                    // A handler that throws must not take the worker with it.
                    log(LogLevel::Warn, std::string("[runtime] handler failed: ") + e.what());
                } catch (...) {
                    log(LogLevel::Warn, "[runtime] handler failed");
                }
            }
        });
    }
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
    if (impl_->stopped) return;
    impl_->stopped = true;
    impl_->work.reset();
    io_.stop();
    for (auto& t : impl_->workers) {
        if (t.joinable()) t.join();
    }
    impl_->blocking.stop();
    impl_->blocking.join();
}

void Runtime::spawn(Task<void> task) {
    asio::co_spawn(io_, std::move(task), [](std::exception_ptr e) {
        if (!e) return;
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            log(LogLevel::Warn, std::string("[runtime] task failed: ") + ex.what());
        } catch (...) {
            log(LogLevel::Warn, "[runtime] task failed with an unknown exception");
        }
    });
}

Task<void> Runtime::sleep(std::chrono::steady_clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

asio::thread_pool& Runtime::blocking_pool() { return impl_->blocking; }

}  // namespace rt
