#pragma once
// The command channel: messages the page posts to window.webkit.messageHandlers.plenora, and the replies.
#include <webkit2/webkit2.h>

namespace shell::gtk {

class WebWindow;

// The script message handler's name, as the page sees it.
inline constexpr const char* kHandlerName = "plenora";

// Checks the page's origin, reads the message and hands it to the app; every message gets exactly one
// answer (an error text for a refused or malformed one).
void handle_script_message(WebWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);

}  // namespace shell::gtk
