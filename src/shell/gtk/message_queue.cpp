/*
 * Keeps one window's messages in arrival order while their reading finishes, either at once on the
 * main thread or on a single shared worker thread. add queues a Waiting entry. The worker fills
 * its message under mutex_, signals read_ and posts hand_over_ready to the main thread. That call
 * hands entries over from the front only while the front one is read. finish blocks on read_ until
 * every entry is read, hands them all over and then closes the queue.
 */
#include "shell/gtk/message_queue.h"

#include <glib.h>

#include <exception>

#include "shell/gtk/main_thread.h"

namespace shell::gtk {
namespace {

// The one worker of every window's messages: one thread, jobs in the order they came.
void run_on_worker(std::function<void()> job) {
    // The static pool is created on the first call with one non-exclusive thread and is shared by
    // every queue, so the jobs of all windows run one after another.
    static GThreadPool* pool = g_thread_pool_new(
        [](gpointer data, gpointer) {
            std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(data));
            (*job)();
        },
        nullptr, 1, FALSE, nullptr);
    g_thread_pool_push(pool, new std::function<void()>(std::move(job)), nullptr);
}

Result<PageMessage> finish_reading(MessageParts& parts) {
    try {
        return parse_page_message(json_text(parts), long_texts(parts));
    } catch (const std::exception& e) {
        return fail(std::string("internal error: ") + e.what());
    }
}

}  // namespace

void MessageQueue::add(MessageParts parts, Reply reply) {
    if (finished_) return;  // the window is gone: the reply tells the page so when it is dropped
    if (parts.cost <= kReadAtOnce) {
        auto message = finish_reading(parts);
        // A small message goes straight out only when nothing waits before it. Otherwise it queues
        // already read, so it cannot overtake a larger one still on the worker.
        if (waiting_.empty()) {
            hand_over_(std::move(message), std::move(reply));
            return;
        }
        waiting_.push_back(std::make_shared<Waiting>(Waiting{std::move(reply), std::move(message)}));
        return;
    }
    auto waiting = std::make_shared<Waiting>(Waiting{std::move(reply), std::nullopt});
    waiting_.push_back(waiting);
    // Capturing shared_from_this keeps the queue alive until the job and its posted hand-over have
    // run, so the queue must be owned by a shared_ptr.
    run_on_worker([self = shared_from_this(), waiting,
                   parts = std::make_shared<MessageParts>(std::move(parts))]() mutable {
        auto message = finish_reading(*parts);
        parts.reset();
        {
            std::lock_guard lock(self->mutex_);
            waiting->message = std::move(message);
        }
        self->read_.notify_all();
        post_to_main([self] { self->hand_over_ready(); });
    });
}

void MessageQueue::hand_over_front() {
    auto front = std::move(waiting_.front());
    waiting_.pop_front();
    Result<PageMessage> message = fail("");
    {
        std::lock_guard lock(mutex_);
        message = std::move(*front->message);
    }
    hand_over_(std::move(message), std::move(front->reply));
}

void MessageQueue::hand_over_ready() {
    // A message handed over may run the loop (a nested call lands here): the outer call goes on.
    if (handing_over_ || finished_) return;
    handing_over_ = true;
    while (!waiting_.empty()) {
        {
            std::lock_guard lock(mutex_);
            // Stops at the first entry still being read, even when later ones are done, so order
            // holds.
            if (!waiting_.front()->message) break;
        }
        hand_over_front();
    }
    handing_over_ = false;
}

void MessageQueue::finish() {
    if (finished_) return;
    {
        std::unique_lock lock(mutex_);
        read_.wait(lock, [this] {
            for (const auto& w : waiting_) {
                if (!w->message) return false;
            }
            return true;
        });
    }
    while (!waiting_.empty()) hand_over_front();
    // Set only after the drain, so hand_over_ready calls still posted by worker jobs return at
    // once, and add ignores later messages.
    finished_ = true;
}

}  // namespace shell::gtk
