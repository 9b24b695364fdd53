#include "shell/gtk/channel.h"

#include <malloc.h>

#include <exception>

#include "shell/gtk/answer_pieces.h"
#include "shell/gtk/app.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/message_queue.h"
#include "shell/gtk/message_reader.h"
#include "shell/gtk/web_window.h"
#include "shell/message.h"
#include "shell/reply.h"

namespace shell::gtk {
namespace {

// What a large answer left behind (its text once its last piece is sent, the reads that made it) goes
// back to the system; glibc would keep it for later. On a thread of its own: the trim walks every free
// block of every arena, which the main loop need not wait for.
void give_back_freed_memory() {
    static GThreadPool* pool =
        g_thread_pool_new([](gpointer, gpointer) { malloc_trim(0); }, nullptr, 1, FALSE, nullptr);
    // Trims asked for while one runs are one trim.
    if (g_thread_pool_unprocessed(pool) == 0) g_thread_pool_push(pool, GINT_TO_POINTER(1), nullptr);
}

// An answer as the main thread hands it to WebKit, prepared on the answering thread: a text as it is
// (UTF-8), any other value as JSON text, or an error text.
struct Answer {
    enum class Kind { Text, Json, Error } kind;
    std::string text;
};

Answer prepare(ReplyOutcome outcome) {
    if (outcome.index() == 1) return {Answer::Kind::Error, std::move(std::get<1>(outcome).message)};
    if (outcome.index() == 2) return {Answer::Kind::Json, std::move(std::get<2>(outcome).text)};
    Json& value = std::get<0>(outcome);
    if (value.is_string()) {
        std::string& text = value.get_ref<std::string&>();
        // A text (it may be megabytes) is handed over as it is, not printed as JSON and parsed again.
        if (g_utf8_validate_len(text.data(), text.size(), nullptr))
            return {Answer::Kind::Text, std::move(text)};
    }
    return {Answer::Kind::Json, value.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

// The answer that tells the page to fetch the text in pieces (channel.h).
std::string pieces_answer(const HeldAnswers::Held& held, bool json) {
    return Json{{kAnswerPiecesKey, {{"id", held.id}, {"parts", held.parts}, {"json", json}}}}.dump();
}

// Holds WebKit's reply object and the script context of the message until the answer is sent. Both are
// main-thread objects: the last owner may be a worker, so the release is carried to the main thread.
struct PageReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::shared_ptr<bool> view_alive;
    std::shared_ptr<HeldAnswers> held;
    std::uint64_t page;  // the page that asked (HeldAnswers::page)

    PageReply(WebKitScriptMessageReply* r, JSCContext* c, std::shared_ptr<bool> alive,
              std::shared_ptr<HeldAnswers> answers)
        : reply(webkit_script_message_reply_ref(r)),
          context(JSC_CONTEXT(g_object_ref(c))),
          view_alive(std::move(alive)),
          held(std::move(answers)),
          page(held->page()) {}
    ~PageReply() {
        run_on_main([r = reply, c = context] {
            webkit_script_message_reply_unref(r);
            g_object_unref(c);
        });
    }

    void deliver(Answer answer) {
        if (!*view_alive) return;  // the page is gone: nobody waits for the answer
        if (answer.kind == Answer::Kind::Error) {
            webkit_script_message_reply_return_error_message(reply, answer.text.c_str());
            return;
        }
        if (answer.text.size() > kAnswerPiece) {
            const bool json = answer.kind == Answer::Kind::Json;
            auto kept = held->hold(std::move(answer.text), page);
            if (!kept) {
                webkit_script_message_reply_return_error_message(reply, "the page that asked is gone");
                return;
            }
            answer = {Answer::Kind::Json, pieces_answer(*kept, json)};
        }
        // The value is made in the message's own context: WebKit writes the answer out with that
        // context's engine, whatever context the value belongs to. A text made in another context (for
        // its memory to go with that context) was entered in the message context's table of shared
        // strings, freed with its own context and left there dangling: the next answer of the same text
        // found the freed one and freed it again (WebKit's allocator ended the program). The message
        // context is WebKit's and lives only while someone holds it: once the answer is sent and this
        // reply is gone, WebKit lets it go when no message came for a while, and with it the answer's
        // copies. With 10,000 templates (a 3.8 MiB storage answer at start) the host held 37.4 MiB of
        // anonymous memory until then (about 10 s after the last message), 28.6 MiB after; with a
        // context of its own it held 32.9 MiB.
        JSCValue* value = nullptr;
        if (answer.kind == Answer::Kind::Text) {
            GBytes* bytes = g_bytes_new_static(answer.text.data(), answer.text.size());
            value = jsc_value_new_string_from_bytes(context, bytes);
            g_bytes_unref(bytes);
        } else {
            value = jsc_value_new_from_json(context, answer.text.c_str());
        }
        if (!value) value = jsc_value_new_null(context);
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        jsc_context_clear_exception(context);
    }
};

Reply page_reply(WebWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) {
    auto holder = std::make_shared<PageReply>(reply, jsc_value_get_context(value), window.alive(),
                                              window.held_answers());
    // Every answer goes through this one hop to the main thread, whichever thread answers; the JSON
    // text of a value is written before it, on the answering thread.
    return make_reply([holder](ReplyOutcome outcome) {
        run_on_main(
            [holder, answer = prepare(std::move(outcome))]() mutable { holder->deliver(std::move(answer)); });
    });
}

// The page fetches a piece of a large answer: {id, part}.
void answer_piece(WebWindow& window, const Json& args, const Reply& answer) {
    const auto id = args.find("id");
    const auto part = args.find("part");
    if (id == args.end() || !id->is_number_unsigned() || part == args.end() || !part->is_number_unsigned()) {
        answer.reject(std::string(kAnswerPieceOperation) + ": expected {id, part}");
        return;
    }
    auto piece = window.held_answers()->take(id->get<std::uint64_t>(), part->get<std::size_t>());
    if (!piece) {
        answer.reject(std::string(kAnswerPieceOperation) + ": no such answer or piece");
        return;
    }
    answer.resolve(Json(std::move(piece->text)));
    if (piece->last) give_back_freed_memory();
}

std::string origin_of(const std::string& uri) {
    auto scheme_end = uri.find("://");
    if (scheme_end == std::string::npos) return uri.substr(0, uri.find(':') + 1);
    auto host_end = uri.find_first_of("/?#", scheme_end + 3);
    return uri.substr(0, host_end);
}

}  // namespace

void handle_script_message(WebWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) {
    Reply answer = page_reply(window, value, reply);
    if (!is_local_origin(window.committed_uri())) {
        std::string origin = origin_of(window.committed_uri());
        answer.reject("calls from " + (origin.empty() ? std::string("an unknown page") : origin) +
                      " are not allowed");
        return;
    }
    auto read = window.incoming().read(value);
    if (!read) {
        answer.reject(read.error());
        return;
    }
    if (!read.value()) {
        // A piece of a message to come: taken. The answer goes once the loop has turned, so the page's
        // next piece, which waits for it (message_reader.h), is read in a turn of its own.
        post_to_main([answer] { answer.resolve(nullptr); });
        return;
    }
    window.messages().add(std::move(*read.value()), std::move(answer));
}

void hand_over_message(WebWindow& window, Result<PageMessage> message, Reply answer) {
    if (!message) {
        answer.reject(message.error());
        return;
    }
    try {
        if (auto* op = std::get_if<OperationMessage>(&message.value());
            op && op->operation == kAnswerPieceOperation) {
            answer_piece(window, op->args, answer);
        } else if (auto* invoke = std::get_if<InvokeMessage>(&message.value())) {
            window.app().handle_invoke(window, std::move(*invoke), answer);
        } else {
            window.app().handle_operation(window, std::move(std::get<OperationMessage>(message.value())),
                                          answer);
        }
    } catch (const std::exception& e) {
        answer.reject(std::string("internal error: ") + e.what());
    } catch (...) {
        answer.reject("internal error");
    }
}

}  // namespace shell::gtk
