#pragma once
// Template parts of rt::Runtime; included at the end of runtime/runtime.h.
#include <asio/this_coro.hpp>

namespace rt {

template <class F>
auto Runtime::blocking(F&& fn) -> Task<std::invoke_result_t<std::remove_cvref_t<F>&>> {
    static_assert(kWorkPassableInCoAwait<F>,
                  "pass this function object by name, or capture by reference (see kWorkPassableInCoAwait)");
    using Fn = std::remove_cvref_t<F>;
    using R = std::invoke_result_t<Fn&>;
    // The function runs on the blocking pool; use_awaitable resumes this task on its own executor
    // (a worker), and an exception thrown by fn is rethrown here.
    // Named, not a temporary of the co_await below (see kWorkPassableInCoAwait).
    auto work = [fn = Fn(std::forward<F>(fn))]() mutable -> Task<R> { co_return fn(); };
    co_return co_await asio::co_spawn(blocking_pool(), std::move(work), asio::use_awaitable);
}

}  // namespace rt
