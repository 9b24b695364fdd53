#include "shell/gtk/session_client.h"

#include <gio/gio.h>

#include <cstdlib>
#include <utility>

#include "runtime/log.h"

namespace shell::gtk {
namespace {

// The session managers that register clients over D-Bus, tried in this order. Both speak the same
// protocol: RegisterClient(app id, startup id) -> the client's object path; on that path the signals
// QueryEndSession(flags), EndSession(flags), CancelEndSession() and Stop(), and the method
// EndSessionResponse(ok, reason); UnregisterClient(path) on the manager.
struct Manager {
    const char* name;
    const char* path;
    const char* interface;
    const char* client_interface;
};
constexpr Manager kManagers[] = {
    {"org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager",
     "org.gnome.SessionManager.ClientPrivate"},
    {"org.xfce.SessionManager", "/org/xfce/SessionManager", "org.xfce.Session.Manager",
     "org.xfce.Session.Client"},
};

// The registration and the answer to the question run in the background; a manager that has not answered
// by then is taken as absent.
constexpr int kCallTimeoutMs = 10'000;
// The answer to EndSession and the leaving are sent at the very end and waited for, so that they have
// reached the manager before the process is gone; a manager that does not answer must not keep it.
constexpr int kEndCallTimeoutMs = 5'000;

std::string error_text(const GError* error) { return error ? error->message : "unknown error"; }

}  // namespace

std::string take_autostart_id() {
    const char* id = std::getenv("DESKTOP_AUTOSTART_ID");
    std::string out = id ? id : "";
    if (id) unsetenv("DESKTOP_AUTOSTART_ID");
    return out;
}

struct SessionClient::State {
    GDBusConnection* bus = nullptr;
    GCancellable* cancel = g_cancellable_new();
    std::string app_id, autostart_id;
    std::function<void()> on_end;
    std::size_t manager = 0;  // the one asked, or registered with (an index into kManagers)
    guint subscription = 0;
    std::string client;        // the client's object path, once registered
    bool end_waiting = false;  // EndSession came and has not been answered yet
    bool ended = false;

    const Manager& m() const { return kManagers[manager]; }

    ~State() {
        g_cancellable_cancel(cancel);
        g_object_unref(cancel);
        if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
        if (bus) g_object_unref(bus);
    }

    // Asks the next manager to register the program; the signals of its clients are listened to first, so
    // that none sent right after the registration is missed.
    void register_with(std::size_t index, const std::shared_ptr<State>& self) {
        if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
        subscription = 0;
        if (index >= std::size(kManagers)) return;  // no session manager on this bus
        manager = index;
        subscription = g_dbus_connection_signal_subscribe(
            bus, m().name, m().client_interface, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            on_signal, new std::weak_ptr<State>(self),
            [](gpointer p) { delete static_cast<std::weak_ptr<State>*>(p); });
        g_dbus_connection_call(bus, m().name, m().path, m().interface, "RegisterClient",
                               g_variant_new("(ss)", app_id.c_str(), autostart_id.c_str()),
                               G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, cancel,
                               on_registered, new std::weak_ptr<State>(self));
    }

    static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::weak_ptr<State>> weak(static_cast<std::weak_ptr<State>*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        auto self = weak->lock();
        if (!self || self->ended) {
            // The program ended meanwhile: a registration that went through is given back.
            if (reply && self) self->leave(reply);
        } else if (reply) {
            const gchar* path = nullptr;
            g_variant_get(reply, "(&o)", &path);
            self->client = path;
            rt::log(rt::LogLevel::Info, std::string("[session] registered with the session manager ") +
                                            self->m().name + ": a logout ends the program as quit does");
        } else if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                   g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
            self->register_with(self->manager + 1, self);
        } else if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            rt::log(rt::LogLevel::Warn, std::string("[session] the session manager ") + self->m().name +
                                            " did not register the program: " + error_text(error));
        }
        if (reply) g_variant_unref(reply);
        if (error) g_error_free(error);
    }

    static void on_signal(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                          const gchar* signal, GVariant*, gpointer data) {
        auto self = static_cast<std::weak_ptr<State>*>(data)->lock();
        if (!self || self->ended || self->client.empty() || self->client != path) return;
        const std::string name = signal;
        if (name == "QueryEndSession") {
            // Nothing to wait for here: the program hands everything over at EndSession, which the manager
            // waits for. A later answer would only show the user a program keeping the session.
            self->answer_query();
        } else if (name == "EndSession") {
            self->end_waiting = true;
            if (self->on_end) self->on_end();
        } else if (name == "Stop") {
            rt::log(rt::LogLevel::Info, "[session] the session manager tells the program to quit");
            if (self->on_end) self->on_end();
        }
    }

    // "The session may end", in the background: the answer to the question.
    void answer_query() {
        g_dbus_connection_call(bus, m().name, client.c_str(), m().client_interface, "EndSessionResponse",
                               g_variant_new("(bs)", TRUE, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                               kCallTimeoutMs, cancel, nullptr, nullptr);
    }

    // "The session may end", at the program's end, waited for: the answer to EndSession.
    void answer_end() {
        GError* error = nullptr;
        GVariant* r =
            g_dbus_connection_call_sync(bus, m().name, client.c_str(), m().client_interface,
                                        "EndSessionResponse", g_variant_new("(bs)", TRUE, ""), nullptr,
                                        G_DBUS_CALL_FLAGS_NO_AUTO_START, kEndCallTimeoutMs, nullptr, &error);
        if (r) {
            g_variant_unref(r);
            rt::log(rt::LogLevel::Info, "[session] the program's end is done: the session may end");
        } else {
            rt::log(
                rt::LogLevel::Warn,
                "[session] the session manager was not told that the session may end: " + error_text(error));
            g_error_free(error);
        }
    }

    // Leaves the manager: the client at `registered` (a reply of RegisterClient) or the one we are.
    void leave(GVariant* registered = nullptr) {
        const gchar* path = client.c_str();
        if (registered) g_variant_get(registered, "(&o)", &path);
        GVariant* r = g_dbus_connection_call_sync(
            bus, m().name, m().path, m().interface, "UnregisterClient", g_variant_new("(o)", path), nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, kEndCallTimeoutMs, nullptr, nullptr);
        if (r) g_variant_unref(r);
    }
};

SessionClient::SessionClient(std::string app_id, std::string autostart_id, std::function<void()> on_end)
    : state_(std::make_shared<State>()) {
    GError* error = nullptr;
    state_->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!state_->bus) {
        // No session bus: no session manager to register with either (the ending signals and the display
        // closing still end the program as quit does).
        g_clear_error(&error);
        return;
    }
    state_->app_id = std::move(app_id);
    state_->autostart_id = std::move(autostart_id);
    state_->on_end = std::move(on_end);
    state_->register_with(0, state_);
}

SessionClient::~SessionClient() { ended(); }

void SessionClient::ended() {
    State& s = *state_;
    if (s.ended) return;
    s.ended = true;
    g_cancellable_cancel(s.cancel);
    if (!s.bus || s.client.empty()) return;
    if (s.end_waiting) s.answer_end();
    s.end_waiting = false;
    s.leave();
}

}  // namespace shell::gtk
