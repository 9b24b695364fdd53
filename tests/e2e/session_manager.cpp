/*
 * Serves a desktop session manager's D-Bus interfaces on a given bus, under GNOME's or XFCE's
 * names, from this process. The constructor connects, exports the manager object and claims the
 * well-known name, and ready() reports whether the name was won. Each RegisterClient exports a
 * client object under the manager's path. send() signals the first of those clients, and on_method
 * logs each client call in events_, pairing every answer with the last signal sent.
 */
#include "e2e/session_manager.h"

namespace e2e {
namespace {

// The well-known name, object path, manager interface and client interface of one desktop's
// session manager; the constructor picks one set by Kind.
struct Names {
    const char* name;
    const char* path;
    const char* interface;
    const char* client_interface;
};

constexpr Names kGnome{"org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager",
                       "org.gnome.SessionManager.ClientPrivate"};
constexpr Names kXfce{"org.xfce.SessionManager", "/org/xfce/SessionManager", "org.xfce.Session.Manager",
                      "org.xfce.Session.Client"};

// The manager interface comes first and the client interface second: the constructor exports
// interfaces[0] and on_method exports interfaces[1], so this order must hold.
std::string introspection(const Names& n) {
    return std::string("<node><interface name='") + n.interface +
           "'>"
           "<method name='RegisterClient'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
           "<arg type='o' direction='out'/></method>"
           "<method name='UnregisterClient'><arg type='o' direction='in'/></method>"
           "</interface><interface name='" +
           n.client_interface +
           "'>"
           "<method name='EndSessionResponse'><arg type='b' direction='in'/><arg type='s' direction='in'/>"
           "</method>"
           "<signal name='QueryEndSession'><arg type='u'/></signal>"
           "<signal name='EndSession'><arg type='u'/></signal>"
           "<signal name='CancelEndSession'/><signal name='Stop'/>"
           "</interface></node>";
}

}  // namespace

StandInSessionManager::StandInSessionManager(const std::string& bus_address, Kind kind) {
    const Names& n = kind == Gnome ? kGnome : kXfce;
    name_ = n.name;
    path_ = n.path;
    interface_ = n.interface;
    client_interface_ = n.client_interface;
    // On failure bus_ stays null, so the constructor stops here, ready() stays false and the
    // destructor does nothing.
    bus_ = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus_) return;
    info_ = g_dbus_node_info_new_for_xml(introspection(n).c_str(), nullptr);
    // Static because the registered vtable must outlive the registration; only method calls are
    // handled.
    static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
    objects_.push_back(g_dbus_connection_register_object(bus_, path_, info_->interfaces[0], &vtable, this,
                                                         nullptr, nullptr));
    // Flag 4 is DBUS_NAME_FLAG_DO_NOT_QUEUE: if another process owns the name, the reply is not 1
    // and owner_ stays 0.
    GVariant* r = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name_, 4u /* do not queue */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, nullptr);
    if (!r) return;
    guint32 result = 0;
    g_variant_get(r, "(u)", &result);
    g_variant_unref(r);
    if (result == 1) owner_ = 1;  // the primary owner
}

StandInSessionManager::~StandInSessionManager() {
    if (!bus_) return;
    // An id of 0 marks a registration that failed and has nothing to undo.
    for (guint id : objects_)
        if (id) g_dbus_connection_unregister_object(bus_, id);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    if (info_) g_dbus_node_info_unref(info_);
}

void StandInSessionManager::send(const std::string& signal) {
    // With no client nothing is sent, and last_signal_ keeps the previous signal.
    if (clients_.empty()) return;
    last_signal_ = signal;
    // QueryEndSession and EndSession carry one uint32 argument (0 here); the others carry none, as
    // the introspection declares.
    GVariant* params =
        signal == "QueryEndSession" || signal == "EndSession" ? g_variant_new("(u)", 0u) : nullptr;
    // No destination is given, so this is a broadcast from the first client's object path.
    g_dbus_connection_emit_signal(bus_, nullptr, clients_.front().c_str(), client_interface_, signal.c_str(),
                                  params, nullptr);
}

void StandInSessionManager::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar* method, GVariant* params,
                                      GDBusMethodInvocation* invocation, gpointer self) {
    auto& m = *static_cast<StandInSessionManager*>(self);
    const std::string name = method;
    if (name == "RegisterClient") {
        const gchar* app_id = nullptr;
        const gchar* startup_id = nullptr;
        g_variant_get(params, "(&s&s)", &app_id, &startup_id);
        // Numbered by the count so far: the first client gets <path>/Client1, the second Client2.
        // UnregisterClient removes no entry, so numbers are never reused.
        const std::string path = std::string(m.path_) + "/Client" + std::to_string(m.clients_.size() + 1);
        static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
        // The same handler serves the client object, so its EndSessionResponse arrives here too.
        m.objects_.push_back(g_dbus_connection_register_object(m.bus_, path.c_str(), m.info_->interfaces[1],
                                                               &vtable, &m, nullptr, nullptr));
        m.clients_.push_back(path);
        m.events_.push_back(std::string("register ") + app_id);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
    } else if (name == "UnregisterClient") {
        m.events_.push_back("unregister");
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "EndSessionResponse") {
        gboolean ok = FALSE;
        const gchar* reason = nullptr;
        g_variant_get(params, "(b&s)", &ok, &reason);
        // For example, "answer QueryEndSession ok".
        m.events_.push_back("answer " + m.last_signal_ + (ok ? " ok" : " no"));
        // Runs before the reply is returned, so the client is still waiting on its call while the
        // callback works.
        if (m.last_signal_ == "EndSession" && m.on_end_answer) m.on_end_answer();
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

}  // namespace e2e
