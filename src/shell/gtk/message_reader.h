#pragma once
// Reading a message as it crosses from the page (page_bridge.h): its JSON text and its long texts, which
// travel beside the JSON as they are (no escaping into JSON and parsing out again). Each crossing is an
// array of texts:
//   ['m', json, ...texts]        a message
//   ['p', key, end, piece]       a piece of a long text of the message `key`, which crosses after its
//                                texts; end is '1' when the piece ends its text
//   ['e', key, json]             that message
// The page's end sends a message without long texts whole ('m'), and one with long texts in pieces of at
// most kPiece characters, each after the answer to the one before (one message's pieces after the other's);
// the host answers a piece once its loop has turned. So every piece is read in a turn of the main loop of
// its own, however much the page sends at once. On the main thread the texts are only checked against the
// limits of shell/message.h and converted to UTF-8, once each; what is left to do (joining and copying the
// texts, parsing the JSON) needs no script engine and may run on any thread.
#include <glib.h>
#include <jsc/jsc.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace shell::gtk {

struct BytesUnref {
    void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using Bytes = std::unique_ptr<GBytes, BytesUnref>;

struct MessageParts {
    // What is left to do: the characters of the JSON text and of the long texts.
    std::size_t cost = 0;
    // The message as JSON text; each long text stands in it as a string of U+0000 and its index, and a
    // text of the page's that starts with U+0000 has a second one in front (parse_page_message in
    // shell/message.h undoes both).
    Bytes json;
    std::vector<std::vector<Bytes>> texts;  // UTF-8, each in the pieces it crossed in
};

// From this length on (UTF-16 units) the page's end of the channel sends a text beside the JSON text:
// a message of 64 Mi characters holds at most 1,024 of them.
inline constexpr std::size_t kLongText = 64 * 1024;
// The most characters of texts one crossing holds: WebKit hands it over and we convert it in at most
// 90 ms of the main loop (bench/stall, machine busy; a text of 18 M characters in one crossing: 1.5 s).
inline constexpr std::size_t kPiece = 1024 * 1024;

// The crossings of one window's page, in the order they come.
class MessageReader {
public:
    // Reads one crossing (main thread): a message, nothing yet (a piece of a message to come), or why the
    // crossing is refused (the page receives that text).
    Result<std::optional<MessageParts>> read(JSCValue* crossed);

private:
    // The texts that crossed in pieces for the message `key_`, the last one still open unless `ended_`.
    std::string key_;
    std::vector<std::vector<Bytes>> texts_;
    bool ended_ = true;
    std::size_t chars_ = 0;
};

// The JSON text, with each escaped lone surrogate (half of a character, which UTF-8 cannot hold) as
// U+FFFD, and the texts as strings, ready for parse_page_message (any thread). Each text's bytes are
// released as soon as its string is made.
std::string_view json_text(MessageParts& parts);
std::vector<std::string> long_texts(MessageParts& parts);

}  // namespace shell::gtk
