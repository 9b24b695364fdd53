#pragma once
// The inside of shell::Reply: who receives the one answer of a page call. Backends create replies whose
// sender carries the answer to the main thread; tests of command handlers may create replies with a
// sender of their own.
#include <atomic>
#include <functional>
#include <string>
#include <variant>

#include "shell/shell.h"

namespace shell {

// The answer of a page call: a JSON value, or an error text, or a value as JSON text.
struct ReplyError {
    std::string message;
};
using ReplyOutcome = std::variant<Json, ReplyError, JsonText>;

struct Reply::State {
    explicit State(std::function<void(ReplyOutcome)> s) : send(std::move(s)) {}
    std::atomic<bool> answered{false};
    std::function<void(ReplyOutcome)> send;  // called at most once, on the answering thread
};

// A reply whose answer goes to `send` (any thread; `send` decides where it runs).
Reply make_reply(std::function<void(ReplyOutcome)> send);

}  // namespace shell
