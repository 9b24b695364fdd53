#pragma once
// The page's messages of one window, handed over in the order the page sent them. A message is read on
// the main thread as it arrives (message_reader.h); what is left of the work (copying its long texts,
// parsing its JSON) is done at once when the message is small and nothing waits before it, and otherwise
// on a worker thread while the main loop goes on. Either way the messages are handed over one after the
// other in their order: the page's storage writes, for one, reach the store as the page sent them.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "shell/gtk/message_reader.h"
#include "shell/message.h"
#include "shell/shell.h"

namespace shell::gtk {

class MessageQueue : public std::enable_shared_from_this<MessageQueue> {
public:
    // Receives each message (or why it could not be read) with its reply, in order, on the main thread.
    using HandOver = std::function<void(Result<PageMessage>, Reply)>;
    explicit MessageQueue(HandOver hand_over) : hand_over_(std::move(hand_over)) {}

    // Main thread.
    void add(MessageParts parts, Reply reply);
    // True when no message waits to be handed over.
    bool idle() const { return waiting_.empty(); }
    // Waits for the messages still being read and hands every waiting one over. Before the window goes:
    // nothing the page sent is lost. From then on nothing is handed over.
    void finish();

private:
    struct Waiting {
        Reply reply;
        std::optional<Result<PageMessage>> message;  // set once read (guarded by mutex_)
    };
    void hand_over_ready();
    void hand_over_front();

    HandOver hand_over_;
    std::deque<std::shared_ptr<Waiting>> waiting_;  // main thread
    std::mutex mutex_;
    std::condition_variable read_;
    bool handing_over_ = false;
    bool finished_ = false;
};

// Messages up to this cost are read to the end on the main thread when nothing waits before them (a
// millisecond's work); larger ones on the worker.
inline constexpr std::size_t kReadAtOnce = 64 * 1024;

}  // namespace shell::gtk
