#pragma once
// Reading a message the page posted off the script value WebKit hands over, with little work on the main
// thread: one pass in the message's own script context measures what reading it costs and writes it as
// JSON text, except for its long texts, which are taken out as they are and converted to UTF-8 once (no
// escaping into JSON and parsing out again). What is left to do with the result (copying the texts,
// parsing the JSON) needs no script engine and may run on any thread.
//
// The cost is what the work takes: the characters of the JSON text (an escaped control character counts
// the six it becomes), a long text by its length, a few more for every value, binary data by the JSON it
// would become. The pass stops once `limit` is passed, so a huge message costs little to refuse; a value
// met twice is counted twice, as JSON writes it twice. Texts with a lone surrogate (half of a character,
// which UTF-8 cannot hold) are read with U+FFFD in its place.
#include <glib.h>
#include <jsc/jsc.h>

#include <cstddef>
#include <memory>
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
    std::size_t cost = 0;
    // The message as JSON text; each long text stands in it as a string of U+0000 and its index
    // (parse_page_message in shell/message.h puts them back).
    Bytes json;
    std::vector<Bytes> texts;  // UTF-8
};

// From this length on (UTF-16 units) a text is taken out of the JSON text.
inline constexpr std::size_t kLongText = 1024;

// Reads `message` (main thread). Fails with the error text the page receives: the message is larger than
// `limit`, refers to itself, nests deeper than `max_depth` levels or holds a value JSON cannot write.
Result<MessageParts> read_message(JSCValue* message, std::size_t limit, int max_depth);

// The JSON text, and the texts as strings, ready for parse_page_message (any thread). Each text's bytes
// are released as soon as its string is made.
std::string_view json_text(const MessageParts& parts);
std::vector<std::string> long_texts(MessageParts& parts);

}  // namespace shell::gtk
