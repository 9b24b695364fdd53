#pragma once
// Template parts of rt::Runtime; included at the end of runtime/runtime.h.
#include <asio/this_coro.hpp>

namespace rt {

template <class F>
auto Runtime::blocking(F fn) -> Task<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    // The function runs on the blocking pool; use_awaitable resumes this task on its own executor
    // (a worker), and an exception thrown by fn is rethrown here.
    co_return co_await asio::co_spawn(
        blocking_pool(), [fn = std::move(fn)]() mutable -> Task<R> { co_return fn(); }, asio::use_awaitable);
}

}  // namespace rt
