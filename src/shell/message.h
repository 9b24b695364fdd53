#pragma once
// The messages the page sends over the command channel, read and checked before anything runs.
//   {kind:"invoke", cmd:string, args?:object}               a program command
//   {kind:"op", op:string, window?:string, args?:object}    a framework operation (permission-checked)
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "shell/result.h"
#include "shell/shell.h"

namespace shell {

// Larger messages are refused unread: the page never sends more than a library backup (a few MiB).
inline constexpr std::size_t kMaxMessageBytes = 8 * 1024 * 1024;

struct InvokeMessage {
    std::string command;
    Json args;  // an object
};

struct OperationMessage {
    std::string operation;
    std::string window;  // target window; empty: the calling window
    Json args;           // an object
};

using PageMessage = std::variant<InvokeMessage, OperationMessage>;

// `text` is the message as JSON text (what the web view hands over). Fails with a fixed error text
// ("invalid message: ...") that the page receives as the call's error.
Result<PageMessage> parse_page_message(std::string_view text);

// True when `uri` belongs to the framework's own origin (plenora://localhost, any path).
bool is_local_origin(std::string_view uri);

}  // namespace shell
