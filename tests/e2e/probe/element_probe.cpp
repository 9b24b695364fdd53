/*
 * A test-only plug-in that answers questions about the page over a Unix socket, at the path the
 * probe variable names; without that variable, setup does nothing. Each connection carries one
 * line. A line with the asked prefix is answered from a set of operation names, filled by an
 * emission hook that watches every script message the page sends. Any other line is taken as a
 * selector and run as a script in window "main"'s web view, and the answer is its rectangle as
 * JSON, or null. A Question owns its connection until the single answer is written, then deletes
 * itself.
 */
#include "probe/element_probe.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "shell/gtk/app.h"
#include "shell/gtk/web_window.h"

namespace e2e {
namespace {

// Where the page shows the element, scaled from CSS pixels to the window's physical pixels.
std::string rect_script(const std::string& selector) {
    // The selector goes in as a JSON string literal, so its quotes are escaped. An invalid
    // selector makes querySelector throw, and the script returns null. Example: left 10.4 at
    // devicePixelRatio 2 gives x 21.
    return "(() => { let e = null; try { e = document.querySelector(" + shell::Json(selector).dump() +
           ") } catch { return null }"
           " if (!e) return null; const r = e.getBoundingClientRect(), s = window.devicePixelRatio || 1;"
           " return { x: Math.round(r.left * s), y: Math.round(r.top * s),"
           " width: Math.round(r.width * s), height: Math.round(r.height * s) } })()";
}

// The operations the page has asked for ("op" messages), by name. Seen by an emission hook, which runs
// before the program's own handler of the same message (and is not stopped by it).
std::set<std::string>& asked_operations() {
    // Names are only added, never removed, so once an operation is asked, the answer stays true.
    static std::set<std::string> names;
    return names;
}

gboolean on_page_message(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
    // values[0] is the emitting manager and values[1] the message argument. Returning TRUE in
    // every case keeps the hook installed.
    if (count < 2 || !G_VALUE_HOLDS(&values[1], JSC_TYPE_VALUE)) return TRUE;
    // A message crosses as ['m', its JSON text, ...] (shell/gtk/message_reader.h); an operation is small
    // enough never to cross in pieces.
    auto* crossed = static_cast<JSCValue*>(g_value_get_object(&values[1]));
    if (!crossed || !jsc_value_is_array(crossed)) return TRUE;
    // Both index reads return references the hook owns, so they are released below even when they
    // are not strings.
    JSCValue* form = jsc_value_object_get_property_at_index(crossed, 0);
    JSCValue* json = jsc_value_object_get_property_at_index(crossed, 1);
    if (jsc_value_is_string(form) && jsc_value_is_string(json)) {
        gchar* f = jsc_value_to_string(form);
        gchar* text = jsc_value_to_string(json);
        // Parsing without exceptions gives a discarded value on bad text, which fails is_object
        // instead of throwing.
        auto message = shell::Json::parse(text, nullptr, false);
        if (std::string(f) == "m" && message.is_object() && message.value("kind", "") == "op") {
            asked_operations().insert(message.value("op", ""));
        }
        g_free(f);
        g_free(text);
    }
    g_object_unref(form);
    g_object_unref(json);
    return TRUE;  // keep the hook
}

// One question: the connection, kept until its answer is written.
struct Question {
    shell::App* app;
    GSocketConnection* connection;
    GDataInputStream* in;

    // Closes the stream before dropping the references taken in on_incoming.
    ~Question() {
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        g_object_unref(in);
        g_object_unref(connection);
    }

    void answer(const std::string& line) {
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
        const std::string text = line + "\n";
        g_output_stream_write_all(out, text.data(), text.size(), nullptr, nullptr, nullptr);
        // The object deletes itself, so no caller may touch it after answer. Each path of on_line
        // ends in exactly one answer, either directly or through on_evaluated.
        delete this;
    }
};

void on_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
    auto* q = static_cast<Question*>(data);
    std::string json = "null";
    // A failed evaluation returns no value and leaves the answer "null". A JavaScript null
    // converts to "null" too.
    if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
        if (gchar* text = jsc_value_to_json(v, 0)) {
            json = text;
            g_free(text);
        }
        g_object_unref(v);
    }
    q->answer(json);
}

void on_line(GObject* stream, GAsyncResult* result, gpointer data) {
    auto* q = static_cast<Question*>(data);
    // On a read error or end of input, the selector is empty and the answer is "null".
    gchar* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(stream), result, nullptr, nullptr);
    const std::string selector = line ? line : "";
    g_free(line);
    const std::string asked = kAskedPrefix;
    if (selector.starts_with(asked)) {
        return q->answer(asked_operations().contains(selector.substr(asked.size())) ? "true" : "false");
    }
    // An app that is not the GTK one, or one with no "main" window or view, gets "null".
    auto* gtk_app = dynamic_cast<shell::gtk::GtkApp*>(q->app);
    shell::gtk::WebWindow* window = gtk_app ? gtk_app->web_window("main") : nullptr;
    if (selector.empty() || !window || !window->web_view()) return q->answer("null");
    const std::string script = rect_script(selector);
    webkit_web_view_evaluate_javascript(window->web_view(), script.c_str(), -1, nullptr, nullptr, nullptr,
                                        on_evaluated, q);
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer app) {
    // The connection is referenced here so that it outlives this handler and stays open until the
    // answer.
    auto* q = new Question{static_cast<shell::App*>(app), G_SOCKET_CONNECTION(g_object_ref(connection)),
                           g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)))};
    g_data_input_stream_read_line_async(q->in, G_PRIORITY_DEFAULT, nullptr, on_line, q);
    return TRUE;
}

class ElementProbe final : public shell::Plugin {
public:
    ~ElementProbe() override {
        // service_ is set only when setup found the variable, so the socket file is unlinked only
        // in that case.
        if (service_) {
            g_socket_service_stop(service_);
            g_object_unref(service_);
            unlink(path_.c_str());
        }
    }
    std::string name() const override { return "e2e-element-probe"; }
    void setup(shell::App& app) override {
        const char* path = std::getenv(kProbeVariable);
        if (!path || !*path) return;
        path_ = path;
        // g_signal_lookup finds the signal only once the class exists, and no manager may exist
        // yet.
        g_type_class_ref(WEBKIT_TYPE_USER_CONTENT_MANAGER);  // its signals exist once its class does
        g_signal_add_emission_hook(
            g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER), 0,
            on_page_message, nullptr, nullptr);
        // A socket file left by an earlier run would make adding the address fail.
        unlink(path);
        service_ = g_socket_service_new();
        GSocketAddress* address = g_unix_socket_address_new(path);
        GError* error = nullptr;
        if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                           G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
            // On failure the service is still started, but it has no address to accept on.
            g_printerr("element probe: cannot listen on %s: %s\n", path, error->message);
            g_error_free(error);
        }
        g_object_unref(address);
        // The handler keeps a pointer to app, so the app has to outlive the service, which the
        // destructor stops.
        g_signal_connect(service_, "incoming", G_CALLBACK(on_incoming), &app);
        g_socket_service_start(service_);
    }

private:
    GSocketService* service_ = nullptr;
    std::string path_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_element_probe() { return std::make_unique<ElementProbe>(); }

}  // namespace e2e
