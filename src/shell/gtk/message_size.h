#pragma once
// The size of a message the page posted, measured where it arrives, before it is turned into JSON text:
// the characters (UTF-16 units) of its texts and keys, a few for every other value, and for binary data
// its bytes several times over (JSON spells each byte out). Counting stops once `limit` is passed, so a
// huge message costs little to refuse.
#include <jsc/jsc.h>

#include <cstddef>

namespace shell::gtk {

// A value above `limit` when the message is larger (or cannot be measured).
std::size_t message_size(JSCValue* message, std::size_t limit);

}  // namespace shell::gtk
