#pragma once
// The page's end of the command channel, run by WebKit inside the page's own process.
//
// WebKit hands a message to the host as the script value the page posted, rebuilt on the host's main
// thread before any code of ours sees it: about 3 µs for every value (bench/stall, machine busy: 8 M
// numbers stalled the main loop 22 s, 2 M small objects 40 s and 1.1 GB), so a message of millions of
// values cannot be refused in time once it has crossed. The host's handler is therefore registered in a
// script world of its own, which the page's scripts cannot reach, and the page's
// `window.webkit.messageHandlers.plenora.postMessage(msg)` is a script of ours in the page's world that hands
// the message to a script of ours in that world. There the message is counted against the limits of
// shell/message.h (values and keys, the characters of its JSON text, its long texts) and refused at once when
// it passes one; a message within them crosses as its JSON text and its long texts only (message_reader.h): a
// few texts, whatever it holds. The answer (a value, or the error text as the message of an Error) comes back
// the same way.
#include <webkit2/webkit2.h>

#include <string_view>

namespace shell::gtk {

// The script world of the host's handler.
inline constexpr const char* kChannelWorld = "plenora-channel";

// Registers the host's handler (kHandlerName, in kChannelWorld) and adds the scripts of both worlds to
// the top frame of every page the manager's web view shows (a frame within a page has no channel: the
// host could not tell its messages from the page's).
bool install_page_bridge(WebKitUserContentManager* content);

// The reader of the page's end, a script function
//   (message, maxValues, maxJson, maxTotal, longFrom, maxDepth) -> [JSON text, ...long texts] | error text
// that changes the message it reads (it gets WebKit's copy).
std::string_view message_reader_script();

}  // namespace shell::gtk
