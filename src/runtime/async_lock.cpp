#include "runtime/async_lock.h"

namespace rt {

rt::Task<void> AsyncLock::lock() {
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
        [this](auto handler) {
            using Handler = decltype(handler);
            auto shared = std::make_shared<Handler>(std::move(handler));
            auto resume = [shared] {
                auto executor = asio::get_associated_executor(*shared);
                asio::post(executor, [shared] { (*shared)(); });
            };
            {
                std::lock_guard guard(m_);
                if (held_) {
                    waiters_.push_back(std::move(resume));
                    return;
                }
                held_ = true;
            }
            resume();
        },
        asio::use_awaitable);
}

void AsyncLock::unlock() {
    std::function<void()> next;
    {
        std::lock_guard guard(m_);
        if (waiters_.empty()) {
            held_ = false;
            return;
        }
        next = std::move(waiters_.front());
        waiters_.pop_front();
    }
    next();  // the lock passes to the waiter directly: held_ stays true
}

}  // namespace rt
