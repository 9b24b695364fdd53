#pragma once
// The messages the page sends over the command channel, read and checked before anything runs.
//   {kind:"invoke", cmd:string, args?:object}               a program command
//   {kind:"op", op:string, window?:string, args?:object}    a framework operation (permission-checked)
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/result.h"
#include "shell/shell.h"

namespace shell {

// The largest message the page may send, counted in what reading it costs, before the work is done: the
// characters of the JSON text it becomes, a long text by its length (it is converted once, never
// escaped), plus a few for every value (see gtk/message_reader.h). Larger ones are refused unread.
// Sized from the largest payloads the page sends: the WebDAV upload carries the whole library as text
// (a 50,000-template library is about 25 MB), a cloud sync at most 2,097,152 characters. 64 Mi leaves
// the largest room to double.
inline constexpr std::size_t kMaxMessageSize = 64 * 1024 * 1024;
// How deep a message may nest; the page's own nest a few levels.
inline constexpr int kMaxMessageDepth = 256;

// How an error text shows a name the page sent (a command, an operation, a window): at most
// kShownNameBytes of it, cut at a character boundary, then "…".
inline constexpr std::size_t kShownNameBytes = 64;
std::string shown_name(std::string_view name);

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

// `text` is the message as JSON text (its size already checked). A string value that is U+0000 followed
// by a decimal number n (n < texts.size()) stands for texts[n], which is moved into its place: long texts
// travel beside the JSON, never escaped into it (gtk/message_reader.h). Fails with a fixed error text
// ("invalid message: ...") that the page receives as the call's error.
Result<PageMessage> parse_page_message(std::string_view text, std::vector<std::string> texts = {});

// True when `uri` belongs to the framework's own origin (plenora://localhost, any path).
bool is_local_origin(std::string_view uri);

}  // namespace shell
