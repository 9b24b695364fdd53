#include "shell/gtk/sni_item.h"

#include <libdbusmenu-glib/server.h>
#include <libdbusmenu-gtk/parser.h>

#include <memory>
#include <vector>

#include "runtime/log.h"

namespace shell::gtk {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherIface = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemIface = "org.kde.StatusNotifierItem";
// What hosts take for "this item has no exported menu".
constexpr const char* kNoMenuPath = "/NO_DBUSMENU";
// A watcher that has not answered by then is taken as absent: the icon must not hold up the start.
constexpr int kProbeTimeoutMs = 2000;
// Later calls to the watcher run in the background; a hung one gives up after this.
constexpr int kCallTimeoutMs = 10000;
// A watcher may own its name a moment before it answers on it: the registration is tried again this
// often, for up to 5 s.
constexpr guint kRegisterRetryMs = 100;
constexpr int kRegisterTries = 50;

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
  </interface>
</node>)xml";

GDBusInterfaceInfo* item_interface() {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    return node ? g_dbus_node_info_lookup_interface(node, kItemIface) : nullptr;
}

GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// The images as the protocol carries them: one entry per image of width, height and ARGB32 pixels in
// network byte order; the host picks the size it draws.
GVariant* pixmaps_of(const std::vector<GdkPixbuf*>& images) {
    std::vector<GVariant*> entries;
    for (GdkPixbuf* image : images) {
        if (gdk_pixbuf_get_bits_per_sample(image) != 8) continue;
        const int w = gdk_pixbuf_get_width(image), h = gdk_pixbuf_get_height(image);
        const int stride = gdk_pixbuf_get_rowstride(image), channels = gdk_pixbuf_get_n_channels(image);
        const bool alpha = gdk_pixbuf_get_has_alpha(image);
        const guchar* pixels = gdk_pixbuf_read_pixels(image);
        std::vector<guchar> argb(static_cast<size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const guchar* s =
                    pixels + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * channels;
                guchar* d = &argb[(static_cast<size_t>(y) * w + x) * 4];
                d[0] = alpha ? s[3] : 0xff;
                d[1] = s[0];
                d[2] = s[1];
                d[3] = s[2];
            }
        }
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        entries.push_back(g_variant_new("(ii@ay)", w, h, bytes));
    }
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), entries.data(), entries.size());
}

// A reply to Properties.Get of IsStatusNotifierHostRegistered. A watcher that cannot say whether a host
// runs (no reply, no such property) is taken to have one.
bool host_from(GVariant* reply) {
    if (!reply) return true;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    bool host = !g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(value);
    g_variant_unref(value);
    return host;
}

// A reply of the watcher that belongs to the watcher the item knew when it asked.
struct Pending {
    SniItem* self;
    unsigned generation;
};

}  // namespace

struct SniCallbacks {
    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
        auto& s = *static_cast<SniItem*>(data);
        const std::string name = method;
        if (name == "Scroll") {
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        gint x = 0, y = 0;
        g_variant_get(params, "(ii)", &x, &y);
        // Answer first: the host must not wait for what the program does with the click.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // Some hosts do not know where the click was and send 0, 0: the menu then opens at the pointer.
        std::optional<std::pair<int, int>> at;
        if (x != 0 || y != 0) at = std::pair{x, y};
        if (name == "Activate") {
            emit_click(s.t_, TrayIconEvent::Button::Left, x, y, {});
            if (s.t_.cfg.menu_on_left_click) popup_menu(s.t_, at, 0, GDK_CURRENT_TIME);
        } else if (name == "SecondaryActivate") {
            emit_click(s.t_, TrayIconEvent::Button::Middle, x, y, {});
        } else if (name == "ContextMenu") {
            emit_click(s.t_, TrayIconEvent::Button::Right, x, y, {});
            popup_menu(s.t_, at, 0, GDK_CURRENT_TIME);
        }
    }

    static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* property, GError** error, gpointer data) {
        auto& s = *static_cast<SniItem*>(data);
        const TrayIcon& t = s.t_;
        const std::string name = property;
        const Context& ctx = t.app->context();
        if (name == "Category") return g_variant_new_string("ApplicationStatus");
        if (name == "Id") {
            std::string id = ctx.identifier.empty() ? t.cfg.id : ctx.identifier;
            if (!ctx.identifier.empty() && t.cfg.id != "main") id += "-" + t.cfg.id;
            return g_variant_new_string(id.c_str());
        }
        if (name == "Title") {
            return g_variant_new_string(ctx.product_name.empty() ? t.cfg.tooltip.c_str()
                                                                 : ctx.product_name.c_str());
        }
        if (name == "Status") return g_variant_new_string("Active");
        if (name == "WindowId") return g_variant_new_int32(0);
        if (name == "IconName") return g_variant_new_string(t.images.empty() ? kFallbackIconName : "");
        if (name == "IconPixmap") return g_variant_ref(s.pixmap_);
        if (name == "ToolTip") {
            return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), t.cfg.tooltip.c_str(), "");
        }
        if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (name == "Menu")
            return g_variant_new_object_path(s.menu_server_ ? s.menu_path_.c_str() : kNoMenuPath);
        if (name.ends_with("Pixmap")) return no_pixmaps();
        if (name.ends_with("Name") || name == "IconThemePath") return g_variant_new_string("");
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
        return nullptr;
    }

    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto& s = *static_cast<SniItem*>(data);
        s.forget_watcher();
        s.watcher_ = true;
        s.register_with_watcher();
        s.notify();
    }

    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
        auto& s = *static_cast<SniItem*>(data);
        s.forget_watcher();
        s.host_ = false;
        s.notify();
    }

    static gboolean on_retry(gpointer data) {
        auto& s = *static_cast<SniItem*>(data);
        s.retry_source_ = 0;
        s.register_with_watcher();
        return G_SOURCE_REMOVE;
    }

    // The watcher owns its name but has not put its object on the bus yet.
    static bool not_ready(const GError* error) {
        return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
               g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
               g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    }

    static void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* signal, GVariant*, gpointer data) {
        const std::string name = signal;
        if (name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered") {
            static_cast<SniItem*>(data)->read_host();
        }
    }

    // The pending call's item, or nullptr when the reply is stale (the item is gone, or the watcher it
    // asked has gone since). The reply is returned through `result`.
    static SniItem* finish(GObject* source, GAsyncResult* res, gpointer data, GVariant** result,
                           GError** error) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        *result = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, error);
        if (*error && g_error_matches(*error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return nullptr;
        if (p->generation != p->self->generation_) return nullptr;
        return p->self;
    }

    static void on_registered(GObject* source, GAsyncResult* res, gpointer data) {
        GVariant* result = nullptr;
        GError* error = nullptr;
        if (SniItem* s = finish(source, res, data, &result, &error)) {
            if (error && not_ready(error) && ++s->tries_ < kRegisterTries) {
                s->retry_source_ = g_timeout_add(kRegisterRetryMs, on_retry, s);
            } else if (error) {
                s->refused_ = true;
                rt::log(
                    rt::LogLevel::Warn,
                    std::string("[tray] the StatusNotifierWatcher refused the tray icon: ") + error->message);
                s->notify();
            } else {
                s->registered_ = true;
                s->read_host();  // now that the watcher answers
                s->notify();
            }
        }
        if (result) g_variant_unref(result);
        if (error) g_error_free(error);
    }

    static void on_host(GObject* source, GAsyncResult* res, gpointer data) {
        GVariant* result = nullptr;
        GError* error = nullptr;
        if (SniItem* s = finish(source, res, data, &result, &error)) {
            s->host_ = host_from(result);
            s->notify();
        }
        if (result) g_variant_unref(result);
        if (error) g_error_free(error);
    }
};

SniItem::SniItem(TrayIcon& t, GDBusConnection* bus, std::function<void()> changed)
    : t_(t), bus_(G_DBUS_CONNECTION(g_object_ref(bus))), changed_(std::move(changed)) {
    // The first item takes the paths every host knows; more icons of one process get paths of their own.
    static int items = 0;
    const int n = ++items;
    path_ = n == 1 ? "/StatusNotifierItem" : "/StatusNotifierItem/" + std::to_string(n);
    menu_path_ = n == 1 ? "/MenuBar" : "/MenuBar/" + std::to_string(n);
    pixmap_ = g_variant_ref_sink(pixmaps_of(t_.images));
    cancel_ = g_cancellable_new();

    if (t_.menu) {
        DbusmenuServer* server = dbusmenu_server_new(menu_path_.c_str());
        DbusmenuMenuitem* root = dbusmenu_gtk_parse_menu_structure(t_.menu);
        dbusmenu_server_set_root(server, root);
        g_object_unref(root);
        menu_server_ = G_OBJECT(server);
    }

    static const GDBusInterfaceVTable vtable = {
        SniCallbacks::on_method, SniCallbacks::on_get_property, nullptr, {}};
    GError* error = nullptr;
    object_id_ = g_dbus_connection_register_object(bus_, path_.c_str(), item_interface(), &vtable, this,
                                                   nullptr, &error);
    if (!object_id_) {
        rt::log(rt::LogLevel::Warn, std::string("[tray] cannot export the tray icon on the session bus: ") +
                                        (error ? error->message : "unknown error"));
        if (error) g_error_free(error);
        return;  // never wanted: the XEmbed icon stays
    }

    probe_watcher();
    signal_id_ = g_dbus_connection_signal_subscribe(bus_, kWatcherName, kWatcherIface, nullptr, kWatcherPath,
                                                    nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                    SniCallbacks::on_watcher_signal, this, nullptr);
    watch_id_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               SniCallbacks::on_watcher_appeared,
                                               SniCallbacks::on_watcher_vanished, this, nullptr);
}

SniItem::~SniItem() {
    g_cancellable_cancel(cancel_);
    if (retry_source_) g_source_remove(retry_source_);
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    if (signal_id_) g_dbus_connection_signal_unsubscribe(bus_, signal_id_);
    if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
    if (menu_server_) g_object_unref(menu_server_);
    g_variant_unref(pixmap_);
    g_object_unref(cancel_);
    g_object_unref(bus_);
}

// Asked once, before the first paint of the icon, so that a desktop with a watcher never shows the XEmbed
// icon for a moment. Later changes arrive through the name watch.
void SniItem::probe_watcher() {
    GVariant* owned = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, nullptr, nullptr);
    if (!owned) return;
    gboolean has_owner = FALSE;
    g_variant_get(owned, "(b)", &has_owner);
    g_variant_unref(owned);
    watcher_ = has_owner;
    if (!watcher_) return;
    GVariant* host = g_dbus_connection_call_sync(
        bus_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherIface, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, nullptr, nullptr);
    host_ = host_from(host);
    if (host) g_variant_unref(host);
}

// The path form: the watcher pairs it with our connection's unique name, which lives as long as we do.
void SniItem::register_with_watcher() {
    g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, kWatcherIface, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", path_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           kCallTimeoutMs, cancel_, SniCallbacks::on_registered,
                           new Pending{this, generation_});
}

// Replies and retries still under way belong to the watcher that was: they are dropped.
void SniItem::forget_watcher() {
    ++generation_;
    if (retry_source_) g_source_remove(retry_source_);
    retry_source_ = 0;
    tries_ = 0;
    watcher_ = registered_ = refused_ = false;
}

void SniItem::read_host() {
    g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcherIface, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancel_,
                           SniCallbacks::on_host, new Pending{this, generation_});
}

void SniItem::notify() const {
    if (changed_) changed_();
}

}  // namespace shell::gtk
