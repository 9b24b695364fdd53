#include "shell/gtk/channel.h"

#include <malloc.h>

#include <exception>

#include "shell/gtk/app.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/message_size.h"
#include "shell/gtk/web_window.h"
#include "shell/message.h"
#include "shell/reply.h"

namespace shell::gtk {
namespace {

// From this size on, a text answer is made a value of a script context of its own (see deliver).
constexpr std::size_t kOwnContextSize = 1 << 20;

gboolean give_back_freed_memory(gpointer) {
    malloc_trim(0);
    return G_SOURCE_REMOVE;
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

    void deliver(const ReplyOutcome& outcome) {
        if (!*view_alive) return;  // the page is gone: nobody waits for the answer
        if (outcome.index() == 0) {
            const Json& result = std::get<0>(outcome);
            JSCValue* value = nullptr;
            const std::string* text = result.is_string() ? &result.get_ref<const std::string&>() : nullptr;
            JSCContext* own = nullptr;
            if (text && g_utf8_validate_len(text->data(), text->size(), nullptr)) {
                // A text (it may be megabytes) is handed over as it is, not printed as JSON and parsed
                // again; the value copies it before this returns. A large one gets a context of its own,
                // dropped once the answer is sent: in the message's context its two UTF-16 copies
                // stayed until that context's collector ran, minutes later. With 10,000 templates
                // (a 3.8 MiB storage answer at start) the host held 38.7 instead of 34.9 MiB of anonymous
                // memory after 5 s idle.
                if (text->size() >= kOwnContextSize) own = jsc_context_new();
                GBytes* bytes = g_bytes_new_static(text->data(), text->size());
                value = jsc_value_new_string_from_bytes(own ? own : context, bytes);
                g_bytes_unref(bytes);
            } else {
                std::string json = result.dump(-1, ' ', false, Json::error_handler_t::replace);
                value = jsc_value_new_from_json(context, json.c_str());
            }
            if (!value) value = jsc_value_new_null(context);
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
            if (own) {
                g_object_unref(own);
                // What was freed with it (this text once the caller drops it, the storage thread's read
                // in store.cpp) goes back to the system; glibc would keep it for later. 34.1 -> 32.9 MiB
                // with 10,000 templates, as above.
                g_idle_add_full(G_PRIORITY_LOW, give_back_freed_memory, nullptr, nullptr);
            }
        } else if (outcome.index() == 2) {
            JSCValue* value = jsc_value_new_from_json(context, std::get<2>(outcome).text.c_str());
            if (!value) value = jsc_value_new_null(context);
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
        } else {
            webkit_script_message_reply_return_error_message(reply, std::get<1>(outcome).message.c_str());
        }
    }
};

Reply page_reply(WebWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) {
    auto holder = std::make_shared<PageReply>(reply, jsc_value_get_context(value), window.alive());
    // Every answer goes through this one hop to the main thread, whichever thread answers.
    return make_reply([holder](ReplyOutcome outcome) {
        run_on_main([holder, outcome = std::move(outcome)] { holder->deliver(outcome); });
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
    // Strings are measured before they are copied into JSON text.
    if (jsc_value_is_string(value)) {
        answer.reject("invalid message: expected an object");
        return;
    }
    // Measured as it arrived: turning a huge message into JSON text first would block the main loop.
    if (message_size(value, kMaxMessageSize) > kMaxMessageSize) {
        answer.reject("invalid message: larger than " + std::to_string(kMaxMessageSize) + " characters");
        return;
    }
    char* text = jsc_value_to_json(value, 0);
    if (!text) {
        answer.reject("invalid message: expected an object");
        return;
    }
    auto message = parse_page_message(text);
    g_free(text);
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
