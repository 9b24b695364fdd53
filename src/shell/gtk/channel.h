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

// An answer whose text is larger than kAnswerPiece (answer_pieces.h) reaches the page as
//   {"answer:pieces": {"id": <n>, "parts": <count>, "json": <bool>}}
// and the page fetches its pieces in turn, each with the message
//   {kind: "op", op: "answer:piece", args: {id, part}}      part 0 .. count - 1
// answered with the piece's text; the text is the pieces joined, a JSON text to parse when "json" is
// true. The host lets the answer go with its last piece, or when the window shows another page.
inline constexpr const char* kAnswerPiecesKey = "answer:pieces";
inline constexpr const char* kAnswerPieceOperation = "answer:piece";

// Checks the page's origin and reads the message; the window's queue hands it to the app in the order
// the page sent it (message_queue.h). Every message gets exactly one answer (an error text for a refused
// or malformed one).
void handle_script_message(WebWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);

// Hands a message of the window's page to the app (or answers why it could not be read).
void hand_over_message(WebWindow& window, Result<PageMessage> message, Reply answer);

}  // namespace shell::gtk
