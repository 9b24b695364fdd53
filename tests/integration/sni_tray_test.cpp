// The tray icon as a StatusNotifierItem: a real watcher (status-notifier-watcher) on the test process's
// private session bus, this test playing the panel (the host) over a connection of its own, and the XEmbed
// tray (trayer) on the X server for the times when no watcher runs.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/tray.h"
#include "x_helpers.h"

namespace {

using shell::TrayIconEvent;
using Button = TrayIconEvent::Button;
using State = TrayIconEvent::ButtonState;

constexpr const char* kIconId = "sni-test";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemIface = "org.kde.StatusNotifierItem";

struct Seen {
    std::vector<TrayIconEvent> icon;
    std::vector<std::string> menu;
};
Seen& seen() {
    static Seen s;
    return s;
}

// A D-Bus peer of the application: its own connection to the private bus. Every call is asynchronous
// with the GTK loop pumped meanwhile, since the application answers on this thread.
class Peer {
public:
    Peer() {
        conn_ = g_dbus_connection_new_for_address_sync(
            xtest::private_bus_address().c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }
    ~Peer() {
        if (conn_) g_object_unref(conn_);
    }
    bool ok() const { return conn_ != nullptr; }

    // The reply, or nullptr on an error (or no reply in time). The caller owns it.
    GVariant* call(const std::string& dest, const std::string& path, const char* iface, const char* method,
                   GVariant* params) {
        struct Out {
            bool done = false;
            GVariant* reply = nullptr;
        } out;
        g_dbus_connection_call(
            conn_, dest.c_str(), path.c_str(), iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
            nullptr,
            [](GObject* src, GAsyncResult* res, gpointer data) {
                auto* o = static_cast<Out*>(data);
                o->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
                o->done = true;
            },
            &out);
        support::pump_until([&] { return out.done; });
        return out.reply;
    }

    GVariant* property(const std::string& dest, const std::string& path, const char* iface,
                       const char* name) {
        GVariant* r =
            call(dest, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name));
        if (!r) return nullptr;
        GVariant* v = nullptr;
        g_variant_get(r, "(v)", &v);
        g_variant_unref(r);
        return v;
    }

    // What a panel does when it starts: take a host name and tell the watcher. False while the watcher does
    // not answer yet (it may own its name a moment before its object is on the bus).
    bool become_host() {
        const std::string name = "org.kde.StatusNotifierHost-" + std::to_string(getpid());
        GVariant* r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "RequestName", g_variant_new("(su)", name.c_str(), 0u));
        if (r) g_variant_unref(r);
        r = call(kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierHost",
                 g_variant_new("(s)", name.c_str()));
        if (r) g_variant_unref(r);
        return r != nullptr;
    }

private:
    GDBusConnection* conn_ = nullptr;
};

// The application's unique name on the bus: the watcher lists its item under it.
std::string app_bus_name() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    std::string name = bus ? g_dbus_connection_get_unique_name(bus) : "";
    if (bus) g_object_unref(bus);
    return name;
}

// The object path under which the running watcher lists our item; nullopt when it does not list it. Icons
// live as long as the process, so other tests of this process may have left items of their own: ours is
// the one with our id.
std::optional<std::string> registered_path(Peer& peer, std::string_view icon_id = kIconId) {
    GVariant* entries = peer.property(kWatcher, kWatcherPath, kWatcher, "RegisteredSNIEntries");
    if (!entries) return std::nullopt;
    std::optional<std::string> found;
    GVariantIter it;
    g_variant_iter_init(&it, entries);
    const gchar *service = nullptr, *path = nullptr;
    while (g_variant_iter_next(&it, "(&s&s)", &service, &path)) {
        if (service != app_bus_name()) continue;
        GVariant* id = peer.property(service, path, "org.kde.StatusNotifierItem", "Id");
        // The id is the application's identifier with our icon's id after it.
        if (id && std::string(g_variant_get_string(id, nullptr)).ends_with(icon_id)) found = path;
        if (id) g_variant_unref(id);
    }
    g_variant_unref(entries);
    return found;
}

// The exported menu's items in order, with their ids: the label, or "-" for a separator.
std::vector<std::pair<int, std::string>> menu_items(Peer& peer, const std::string& path) {
    std::vector<std::pair<int, std::string>> items;
    GVariant* layout = peer.call(app_bus_name(), path, "com.canonical.dbusmenu", "GetLayout",
                                 g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!layout) return items;
    GVariant* root = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        gint id = 0;
        GVariant* props = nullptr;
        g_variant_get(child, "(i@a{sv}av)", &id, &props, nullptr);
        const gchar* text = "";
        const gchar* type = "";
        g_variant_lookup(props, "type", "&s", &type);
        g_variant_lookup(props, "label", "&s", &text);
        items.emplace_back(id, std::string(type) == "separator" ? "-" : text);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(layout);
    return items;
}

// A 2x1 PNG: one opaque red pixel, one half-transparent blue one.
std::vector<unsigned char> two_pixel_png() {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 2, 1);
    guchar* px = gdk_pixbuf_get_pixels(p);
    const guchar rgba[8] = {0xff, 0x00, 0x00, 0xff, 0x00, 0x00, 0xff, 0x80};
    std::copy(rgba, rgba + 8, px);
    gchar* buf = nullptr;
    gsize len = 0;
    gdk_pixbuf_save_to_buffer(p, &buf, &len, "png", nullptr, nullptr);
    g_object_unref(p);
    std::vector<unsigned char> out(buf, buf + len);
    g_free(buf);
    return out;
}

class SniTrayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!xtest::ensure_gtk() || xtest::private_bus_address().empty()) return;
        peer_ = new Peer;
        watcher_ = new support::Process({"status-notifier-watcher"});
        if (!support::pump_until([] { return peer_->become_host(); })) return;

        shell::TrayIconConfig cfg;
        cfg.id = kIconId;
        cfg.tooltip = "Plenora";
        cfg.icon = two_pixel_png();
        cfg.menu = {
            {"show", "显示窗口"}, {"hide", "隐藏窗口"}, shell::MenuItem::separator(), {"quit", "退出"}};
        cfg.on_menu_event = [](shell::App&, const std::string& id) { seen().menu.push_back(id); };
        cfg.on_icon_event = [](shell::App&, const TrayIconEvent& e) { seen().icon.push_back(e); };
        built_ = xtest::x_app().build_tray(std::move(cfg)).ok();
    }
    static void TearDownTestSuite() {
        delete watcher_;
        watcher_ = nullptr;
    }

    void SetUp() override {
        if (!xtest::ensure_gtk()) GTEST_SKIP() << "no X display";
        ASSERT_FALSE(xtest::private_bus_address().empty()) << "no private session bus";
        ASSERT_TRUE(watcher_ && watcher_->started()) << "status-notifier-watcher did not start";
        ASSERT_TRUE(built_);
        ASSERT_TRUE(support::pump_until([&] { return (path_ = registered_path(*peer_)).has_value(); }))
            << "the item never appeared in the watcher";
        seen() = {};
    }

    void TearDown() override { close_menu(); }

    static void close_menu() {
        if (!xtest::open_menu()) return;
        support::run({"xdotool", "key", "Escape"});
        support::pump_until([] { return xtest::open_menu() == nullptr; });
    }

    GVariant* item_property(const char* name) {
        return peer_->property(app_bus_name(), *path_, kItemIface, name);
    }

    std::string menu_path() {
        GVariant* menu = item_property("Menu");
        if (!menu) return "";
        std::string path = g_variant_get_string(menu, nullptr);
        g_variant_unref(menu);
        return path;
    }

    static inline Peer* peer_ = nullptr;
    static inline support::Process* watcher_ = nullptr;
    static inline bool built_ = false;
    std::optional<std::string> path_;
};

TEST_F(SniTrayTest, ThePanelGetsTheImageTooltipAndMenuAndNoXEmbedIconIsShown) {
    EXPECT_TRUE(shell::tray_shown());
    // trayer runs too, yet the icon is not shown twice.
    EXPECT_FALSE(shell::gtk::status_icon_area(kIconId).has_value());

    GVariant* name = item_property("IconName");
    ASSERT_TRUE(name);
    EXPECT_STREQ(g_variant_get_string(name, nullptr), "") << "an image is given: no themed icon";
    g_variant_unref(name);

    // ARGB32 in network byte order.
    GVariant* pixmaps = item_property("IconPixmap");
    ASSERT_TRUE(pixmaps);
    ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
    gint w = 0, h = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
    gsize n = 0;
    auto* data = static_cast<const guchar*>(g_variant_get_fixed_array(bytes, &n, 1));
    EXPECT_EQ(std::pair(w, h), std::pair(2, 1));
    EXPECT_EQ(std::vector<guchar>(data, data + n),
              (std::vector<guchar>{0xff, 0xff, 0x00, 0x00, 0x80, 0x00, 0x00, 0xff}));
    g_variant_unref(bytes);
    g_variant_unref(pixmaps);

    GVariant* tip = item_property("ToolTip");
    ASSERT_TRUE(tip);
    const gchar* title = nullptr;
    g_variant_get_child(tip, 2, "&s", &title);
    EXPECT_STREQ(title, "Plenora");
    g_variant_unref(tip);

    std::vector<std::string> labels;
    for (const auto& item : menu_items(*peer_, menu_path())) labels.push_back(item.second);
    EXPECT_EQ(labels, (std::vector<std::string>{"显示窗口", "隐藏窗口", "-", "退出"}));
}

// Activate is the left click; the others as the protocol names them. The position is the host's.
TEST_F(SniTrayTest, AnIconGivenNoImageShowsTheProgramsIconSet) {
    shell::TrayIconConfig cfg;
    cfg.id = "sni-program-icon";
    cfg.tooltip = "Plenora";
    ASSERT_TRUE(xtest::x_app().build_tray(std::move(cfg)).ok());
    std::optional<std::string> path;
    ASSERT_TRUE(support::pump_until(
        [&] { return (path = registered_path(*peer_, "sni-program-icon")).has_value(); }));

    GVariant* name = peer_->property(app_bus_name(), *path, kItemIface, "IconName");
    ASSERT_TRUE(name);
    EXPECT_STREQ(g_variant_get_string(name, nullptr), "") << "the program's images, not a theme's icon";
    g_variant_unref(name);

    // Every size of the set, for the panel to choose; each the program's image (ARGB32, network order).
    GVariant* pixmaps = peer_->property(app_bus_name(), *path, kItemIface, "IconPixmap");
    ASSERT_TRUE(pixmaps);
    std::vector<int> sizes;
    for (gsize i = 0; i < g_variant_n_children(pixmaps); ++i) {
        gint w = 0, h = 0;
        GVariant* bytes = nullptr;
        g_variant_get_child(pixmaps, i, "(ii@ay)", &w, &h, &bytes);
        EXPECT_EQ(w, h);
        sizes.push_back(w);
        GdkPixbuf* want = xtest::program_icon(w);
        ASSERT_TRUE(want) << w;
        const int channels = gdk_pixbuf_get_n_channels(want);
        gsize n = 0;
        auto* got = static_cast<const guchar*>(g_variant_get_fixed_array(bytes, &n, 1));
        ASSERT_EQ(n, static_cast<gsize>(w) * h * 4);
        const guchar* px = gdk_pixbuf_read_pixels(want);
        int differ = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const guchar* s = px + y * gdk_pixbuf_get_rowstride(want) + x * channels;
                const guchar* d = got + (static_cast<size_t>(y) * w + x) * 4;
                const guchar alpha = channels == 4 ? s[3] : 0xff;
                differ += d[0] != alpha || d[1] != s[0] || d[2] != s[1] || d[3] != s[2];
            }
        }
        EXPECT_EQ(differ, 0) << w << "x" << h;
        g_object_unref(want);
        g_variant_unref(bytes);
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
    g_variant_unref(pixmaps);
}

TEST_F(SniTrayTest, HostCallsArriveAsClicksDownThenUpAtTheGivenPoint) {
    struct Case {
        const char* method;
        Button button;
        bool opens_menu;
    };
    for (const Case& c :
         {Case{"Activate", Button::Left, true}, Case{"SecondaryActivate", Button::Middle, false},
          Case{"ContextMenu", Button::Right, true}}) {
        SCOPED_TRACE(c.method);
        seen() = {};
        GVariant* r =
            peer_->call(app_bus_name(), *path_, kItemIface, c.method, g_variant_new("(ii)", 700, 12));
        ASSERT_TRUE(r);
        g_variant_unref(r);
        ASSERT_TRUE(support::pump_until([] { return seen().icon.size() >= 2; }));
        ASSERT_EQ(seen().icon.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            const auto& e = seen().icon[i];
            EXPECT_EQ(e.kind, TrayIconEvent::Kind::Click);
            EXPECT_EQ(e.button, c.button);
            EXPECT_EQ(e.state, i == 0 ? State::Down : State::Up);
            EXPECT_EQ(std::pair(e.x, e.y), std::pair(700.0, 12.0));
        }
        if (c.opens_menu) {
            EXPECT_TRUE(support::pump_until([] { return xtest::open_menu() != nullptr; }))
                << "the menu did not open";
            close_menu();
        } else {
            EXPECT_EQ(xtest::open_menu(), nullptr);
        }
    }
}

TEST_F(SniTrayTest, AClickedMenuItemReachesTheMenuHandlerWithItsId) {
    auto items = menu_items(*peer_, menu_path());
    ASSERT_EQ(items.size(), 4u);
    for (auto [at, want] : {std::pair{1, "hide"}, std::pair{3, "quit"}}) {
        seen() = {};
        GVariant* r =
            peer_->call(app_bus_name(), menu_path(), "com.canonical.dbusmenu", "Event",
                        g_variant_new("(isvu)", items[at].first, "clicked", g_variant_new_int32(0), 0u));
        ASSERT_TRUE(r);
        g_variant_unref(r);
        ASSERT_TRUE(support::pump_until([] { return !seen().menu.empty(); }));
        EXPECT_EQ(seen().menu, std::vector<std::string>{want});
    }
}

TEST_F(SniTrayTest, TheIconFallsBackToXEmbedWhileNoWatcherRunsAndReturnsToANewOne) {
    watcher_->stop();
    ASSERT_TRUE(support::pump_until([] { return shell::gtk::status_icon_area(kIconId).has_value(); }))
        << "without a watcher the icon did not move to the XEmbed tray";
    EXPECT_TRUE(shell::tray_shown());

    delete watcher_;
    watcher_ = new support::Process({"status-notifier-watcher"});
    ASSERT_TRUE(support::pump_until([&] { return registered_path(*peer_).has_value(); }))
        << "the item did not register with the new watcher";
    // A watcher without a host shows nothing: the XEmbed icon stays until a panel comes.
    EXPECT_TRUE(shell::gtk::status_icon_area(kIconId).has_value());

    ASSERT_TRUE(support::pump_until([] { return peer_->become_host(); }));
    EXPECT_TRUE(support::pump_until([] { return !shell::gtk::status_icon_area(kIconId).has_value(); }))
        << "the XEmbed icon stayed beside the panel's";
    EXPECT_TRUE(shell::tray_shown());
}

}  // namespace
