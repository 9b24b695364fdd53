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

// What the page may send in one message. The page's end of the channel (gtk/page_bridge.h) counts a
// message against these and refuses it there, in the page's process, before it crosses; the host checks
// them again as it reads what crossed. Sized from the largest payloads the page sends: the WebDAV upload
// carries the whole library as one text (50,000 templates of 200 characters: 18 M characters), a storage
// write a piece of at most 1,048,576 characters, a cloud sync a value whose JSON text is at most
// 2,097,152 characters (at most about 14,000 templates: 340,000 values and keys as counted here).
//
// Characters in all: the JSON text and the long texts beside it. 64 Mi: over three times the largest.
inline constexpr std::size_t kMaxMessageSize = 64 * 1024 * 1024;
// Characters of the JSON text (long texts aside), as JSON writes it (a control character is six): twice
// the cloud sync's.
inline constexpr std::size_t kMaxMessageJson = 4 * 1024 * 1024;
// Values and keys, a number other than a small whole one counting four (writing it as text takes about
// as long as four whole ones): three times the cloud sync's.
inline constexpr std::size_t kMaxMessageValues = 1024 * 1024;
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

// `text` is the message as JSON text (its size already checked); one of more than kMaxMessageValues values
// and keys (a number with a fraction counting four), or nested deeper than kMaxMessageDepth, is refused
// before it is parsed. A string value that is U+0000 followed by a decimal number n (n < texts.size())
// stands for texts[n], which is moved into its place (copied where it stands again): long texts travel
// beside the JSON, never escaped into it (gtk/message_reader.h). The texts put in place hold at most
// kMaxMessageSize characters together. A string value that starts with two U+0000 is the page's own text
// that starts with one. Fails with a fixed error text ("invalid message: ...") that the page receives as
// the call's error.
Result<PageMessage> parse_page_message(std::string_view text, std::vector<std::string> texts = {});

// True when `uri` belongs to the framework's own origin (plenora://localhost, any path).
bool is_local_origin(std::string_view uri);

}  // namespace shell
