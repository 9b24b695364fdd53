#include "shell/gtk/channel.h"

#include <malloc.h>

#include <exception>

#include "shell/gtk/app.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/message_queue.h"
#include "shell/gtk/message_reader.h"
#include "shell/gtk/web_window.h"
#include "shell/message.h"
#include "shell/reply.h"

namespace shell::gtk {
namespace {

// From this size on, the memory an answer leaves behind is given back to the system once it is sent.
constexpr std::size_t kLargeAnswer = 1 << 20;

gboolean give_back_freed_memory(gpointer) {
    malloc_trim(0);
    return G_SOURCE_REMOVE;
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

// Holds WebKit's reply object and the script context of the message until the answer is sent. Both are
// main-thread objects: the last owner may be a worker, so the release is carried to the main thread.
struct PageReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::shared_ptr<bool> view_alive;

    PageReply(WebKitScriptMessageReply* r, JSCContext* c, std::shared_ptr<bool> alive)
        : reply(webkit_script_message_reply_ref(r)),
          context(JSC_CONTEXT(g_object_ref(c))),
          view_alive(std::move(alive)) {}
    ~PageReply() {
        run_on_main([r = reply, c = context] {
            webkit_script_message_reply_unref(r);
            g_object_unref(c);
        });
    }

    void deliver(const Answer& answer) {
        if (!*view_alive) return;  // the page is gone: nobody waits for the answer
        if (answer.kind == Answer::Kind::Error) {
            webkit_script_message_reply_return_error_message(reply, answer.text.c_str());
            return;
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
        // What was freed with it (this text once the caller drops it, the storage thread's read in
        // store.cpp) goes back to the system; glibc would keep it for later. 34.1 -> 32.9 MiB with 10,000
        // templates (a 3.8 MiB storage answer at start).
        if (answer.text.size() >= kLargeAnswer) {
            g_idle_add_full(G_PRIORITY_LOW, give_back_freed_memory, nullptr, nullptr);
        }
    }
};

Reply page_reply(WebWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) {
    auto holder = std::make_shared<PageReply>(reply, jsc_value_get_context(value), window.alive());
    // Every answer goes through this one hop to the main thread, whichever thread answers; the JSON
    // text of a value is written before it, on the answering thread.
    return make_reply([holder](ReplyOutcome outcome) {
        run_on_main([holder, answer = prepare(std::move(outcome))] { holder->deliver(answer); });
    });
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
        answer.resolve(nullptr);  // a piece of a message to come: taken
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
        if (auto* invoke = std::get_if<InvokeMessage>(&message.value())) {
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
