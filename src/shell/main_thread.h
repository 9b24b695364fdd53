#pragma once
// Awaiting work on the main thread from a task of the runtime. Window-system objects live on the main
// thread; a task that needs one (a window's position, a monitor, a key grab) hands the work over and
// waits without holding its worker:
//
//   rt::Task<void> park(shell::App& app) {
//       auto where = co_await shell::call_on_main(
//           app, [&](shell::App& a) { return a.window("main")->outer_position(); });
//       ...  // back on a worker, with the lambda's value
//   }
//
// fn runs on the main thread with the app; its value (or the exception it threw) is handed back to the
// task, which resumes on its own executor. When the application ends before fn ran, the task gets
// AppEnded instead. Never await it from the main thread itself: it would wait for itself.
// A function object written in the co_await expression captures by reference or trivially copyable
// values only; one holding strings or smart pointers is named first (rt::kWorkPassableInCoAwait).
#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "runtime/runtime.h"
#include "shell/shell.h"

namespace shell {

class AppEnded : public std::runtime_error {
public:
    AppEnded() : std::runtime_error("the application has ended") {}
};

namespace detail {

template <class R>
using Outcome = std::optional<std::conditional_t<std::is_void_v<R>, char, R>>;

// The work and, once the task waits, its completion handler; shared by the task and the main thread.
// Whoever holds it last ends the wait: with fn's outcome, or with AppEnded when fn never ran.
template <class R, class F>
class MainThreadWork {
public:
    template <class G>
    explicit MainThreadWork(G&& fn) : fn_(std::forward<G>(fn)) {}
    MainThreadWork(const MainThreadWork&) = delete;
    MainThreadWork& operator=(const MainThreadWork&) = delete;
    ~MainThreadWork() {
        if (handler_) finish(std::make_exception_ptr(AppEnded()), std::nullopt);
    }

    template <class Handler>
    void wait_with(Handler handler) {
        handler_.emplace(std::move(handler));
    }

    void run(App& app) {
        try {
            if constexpr (std::is_void_v<R>) {
                fn_(app);
                finish(nullptr, Outcome<R>('\0'));
            } else {
                finish(nullptr, Outcome<R>(fn_(app)));
            }
        } catch (...) {
            finish(std::current_exception(), std::nullopt);
        }
    }

private:
    using Handler = asio::detail::awaitable_handler<asio::any_io_executor, std::exception_ptr, Outcome<R>>;

    void finish(std::exception_ptr error, Outcome<R> value) {
        if (!handler_) return;
        auto handler = std::move(*handler_);
        handler_.reset();
        auto executor = asio::get_associated_executor(handler);
        // Resume the task where it runs (a worker), never here on the main thread.
        asio::post(executor, [handler = std::move(handler), error, value = std::move(value)]() mutable {
            std::move(handler)(error, std::move(value));
        });
    }

    F fn_;
    std::optional<Handler> handler_;
};

// The waiting side, a coroutine of its own that takes only the shared work: the caller's function object
// is moved into the work by call_on_main, an ordinary function, before any coroutine sees it.
template <class R, class Work>
rt::Task<R> await_main_thread(App& app, std::shared_ptr<Work> work) {
    Outcome<R> outcome =
        co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, Outcome<R>)>(
            [&app, &work](auto handler) {
                work->wait_with(std::move(handler));
                // From here the posted work is the only owner: dropped unrun, it ends the wait.
                app.post([work = std::move(work)](App& a) { work->run(a); });
            },
            asio::use_awaitable);
    if constexpr (!std::is_void_v<R>) co_return std::move(*outcome);
}

}  // namespace detail

template <class F, class Fn = std::decay_t<F>>
rt::Task<std::invoke_result_t<Fn&, App&>> call_on_main(App& app, F&& fn) {
    using R = std::invoke_result_t<Fn&, App&>;
    static_assert(!std::is_reference_v<R>, "return a value from the main thread, not a reference");
    static_assert(
        rt::kWorkPassableInCoAwait<F>,
        "pass this function object by name, or capture by reference (see rt::kWorkPassableInCoAwait)");
    using Work = detail::MainThreadWork<R, Fn>;
    return detail::await_main_thread<R>(app, std::make_shared<Work>(std::forward<F>(fn)));
}

}  // namespace shell
