#pragma once
// The command channel: messages the page posts to window.webkit.messageHandlers.plenora, as they cross
// from the page (page_bridge.h), and the replies.
#include <webkit2/webkit2.h>

#include "shell/message.h"
#include "shell/shell.h"

namespace shell::gtk {

class WebWindow;

// The script message handler's name, as the page sees it.
inline constexpr const char* kHandlerName = "plenora";

// Checks the page's origin and reads the message; the window's queue hands it to the app in the order
// the page sent it (message_queue.h). Every message gets exactly one answer (an error text for a refused
// or malformed one).
void handle_script_message(WebWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);

// Hands a message of the window's page to the app (or answers why it could not be read).
void hand_over_message(WebWindow& window, Result<PageMessage> message, Reply answer);

}  // namespace shell::gtk
