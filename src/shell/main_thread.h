#pragma once
// Awaiting work on the main thread from a task of the runtime. Window-system objects live on the main
// thread; a task that needs one (a window's position, a monitor, a key grab) hands the work over and
// waits without holding its worker:
//
//   rt::Task<void> park(shell::App& app) {
//       auto pos = co_await shell::call_on_main(app, [](shell::App& a) { return a.window("main")->outer_position(); });
//       ...                                     // back on a worker, with fn's value
//   }
//
// fn runs on the main thread with the app; its value (or the exception it threw) is handed back to the
// task, which resumes on its own executor. When the application ends before fn ran, the task gets
// AppEnded instead. Never await it from the main thread itself: it would wait for itself.
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>

#include "runtime/runtime.h"
#include "shell/shell.h"

namespace shell {

class AppEnded : public std::runtime_error {
public:
    AppEnded() : std::runtime_error("the application has ended") {}
};

namespace detail {

// The awaiting task's completion handler and the work, shared between the task and the main thread.
// Whoever holds it last completes the task: with fn's outcome, or with AppEnded when fn never ran.
template <class R, class F, class Handler>
class MainThreadJob {
public:
    MainThreadJob(F fn, Handler handler) : fn_(std::move(fn)), handler_(std::move(handler)) {}
    MainThreadJob(const MainThreadJob&) = delete;
    MainThreadJob& operator=(const MainThreadJob&) = delete;
    ~MainThreadJob() {
        if (handler_) finish(std::make_exception_ptr(AppEnded()), std::nullopt);
    }

    void run(App& app) {
        try {
            if constexpr (std::is_void_v<R>) {
                fn_(app);
                finish(nullptr, std::nullopt);
            } else {
                finish(nullptr, std::optional<R>(fn_(app)));
            }
        } catch (...) {
            finish(std::current_exception(), std::nullopt);
        }
    }

private:
    using Value = std::conditional_t<std::is_void_v<R>, char, R>;

    void finish(std::exception_ptr error, std::optional<Value> value) {
        auto handler = std::move(*handler_);
        handler_.reset();
        auto executor = asio::get_associated_executor(handler);
        // Resume the task where it runs (a worker), never here on the main thread.
        asio::post(executor, [handler = std::move(handler), error, value = std::move(value)]() mutable {
            if constexpr (std::is_void_v<R>) {
                std::move(handler)(error);
            } else {
                std::move(handler)(error, std::move(value));
            }
        });
    }

    F fn_;
    std::optional<Handler> handler_;
};

}  // namespace detail

template <class F>
auto call_on_main(App& app, F fn) -> rt::Task<std::invoke_result_t<F&, App&>> {
    using R = std::invoke_result_t<F&, App&>;
    static_assert(!std::is_reference_v<R>, "return a value from the main thread, not a reference");
    auto initiate = [&app, &fn](auto handler) {
        using Job = detail::MainThreadJob<R, F, decltype(handler)>;
        auto job = std::make_shared<Job>(std::move(fn), std::move(handler));
        app.post([job](App& a) { job->run(a); });
    };
    if constexpr (std::is_void_v<R>) {
        co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr)>(
            std::move(initiate), asio::use_awaitable);
    } else {
        std::optional<R> value =
            co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, std::optional<R>)>(
                std::move(initiate), asio::use_awaitable);
        co_return std::move(*value);
    }
}

}  // namespace shell
