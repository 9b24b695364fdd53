/*
 * Helpers for integration tests that run against a live X server: one-time GTK start-up, finding
 * the popup menu now on screen, a second raw X connection that can hold key grabs, and decoding
 * the program's icons by size. Two gtest global environments hold the shared state. The bus
 * environment is registered before the application environment, so its SetUp exports the private
 * daemon's address before anything opens the session bus. The application is built on the first
 * x_app call. Global-shortcut events pass through one static handler that on_shortcut replaces.
 */
#include "x_helpers.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "manifest/manifest.h"
#include "shell/assets.h"
#include "support/temp_dir.h"

// Last: Xlib's macros (None, Bool, Status) clash with the C++ headers above.
#include <X11/Xlib.h>

namespace xtest {

bool ensure_gtk() {
    // The static is initialised once, so a false result stays cached for the whole process; GTK is
    // not even tried when DISPLAY is unset.
    static const bool ok = [] {
        if (!std::getenv("DISPLAY")) return false;
        return gtk_init_check(nullptr, nullptr) == TRUE;
    }();
    return ok;
}

GtkWidget* open_menu() {
    GtkWidget* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next) {
        auto* w = GTK_WIDGET(l->data);
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
        // Every toplevel is scanned, so when several mapped menus exist, the last one in the list
        // wins.
        if (gtk_widget_get_mapped(w) && child && GTK_IS_MENU(child)) found = child;
    }
    // Only the list is freed; the widgets in it are not owned by it.
    g_list_free(tops);
    return found;
}

namespace {

// The process's own session bus: dbus-daemon on a socket in a private folder, so that its address is known
// before it runs. Set up before the first test (and before anything opens the bus), so the application's
// tray, WebKit and the tests all use it.
class PrivateBusEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        dir_ = std::make_unique<support::TempDir>("bus");
        const std::string socket = dir_->path() + "/bus";
        daemon_ = std::make_unique<support::Process>(
            std::vector<std::string>{"dbus-daemon", "--config-file=" PLENORA_TEST_BUS_CONFIG, "--nofork",
                                     "--nopidfile", "--address=unix:path=" + socket});
        // If the socket never appears within the default patience, address_ stays empty and
        // DBUS_SESSION_BUS_ADDRESS is left untouched.
        if (!support::pump_until([&] { return std::filesystem::exists(socket); })) return;
        address_ = "unix:path=" + socket;
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    void TearDown() override {
        // The daemon is stopped before its folder is removed, so it cannot still be using the
        // socket.
        daemon_.reset();
        dir_.reset();
    }
    std::string address_;

private:
    std::unique_ptr<support::TempDir> dir_;
    std::unique_ptr<support::Process> daemon_;
};

// Registered first: torn down last, after the application.
PrivateBusEnvironment* const bus_environment =
    static_cast<PrivateBusEnvironment*>(::testing::AddGlobalTestEnvironment(new PrivateBusEnvironment));

shell::GlobalShortcutPlugin::Handler& shortcut_sink() {
    // Starts empty, which drops shortcut events until on_shortcut sets a handler.
    static shell::GlobalShortcutPlugin::Handler sink;
    return sink;
}

// Owns the process's application and takes it down (grabs released, folders removed) after the last test.
class XAppEnvironment : public ::testing::Environment {
public:
    shell::App& app() {
        // A build failure throws out of this call, inside whichever test first asks for the
        // application.
        if (!app_) build();
        return *app_;
    }
    void TearDown() override {
        // The application goes first, while its data and cache folders still exist.
        app_.reset();
        dir_.reset();
    }

private:
    void build() {
        dir_ = std::make_unique<support::TempDir>("xtest");
        shell::Context ctx;
        ctx.product_name = "Plenora X tests";
        ctx.identifier = "com.zorvane.plenora-xtest";
        ctx.icons = manifest::build_app_context().icons;
        auto built = shell::AppBuilder()
                         .plugin(shell::make_clipboard_plugin())
                         .plugin(shell::make_global_shortcut_plugin(
                             [](shell::App& app, const shell::Shortcut& s, shell::ShortcutState st) {
                                 // The sink is looked up at each event, so a handler set later
                                 // with on_shortcut still takes effect.
                                 if (shortcut_sink()) shortcut_sink()(app, s, st);
                             }))
                         .data_dirs(dir_->path() + "/data", dir_->path() + "/cache")
                         .build(std::move(ctx));
        if (!built) throw std::runtime_error("building the application failed: " + built.error());
        app_ = std::move(built.value());
    }

    std::unique_ptr<shell::App> app_;
    std::unique_ptr<support::TempDir> dir_;
};

XAppEnvironment* const environment =
    static_cast<XAppEnvironment*>(::testing::AddGlobalTestEnvironment(new XAppEnvironment));

}  // namespace

OtherClient::OtherClient() : dpy_(XOpenDisplay(nullptr)) {}

OtherClient::~OtherClient() {
    if (dpy_) XCloseDisplay(dpy_);
}

bool OtherClient::grab(unsigned long keysym, unsigned modifiers) {
    // Static because the error handler must be a captureless lambda, usable as a plain function
    // pointer; it is reset on each call.
    static bool refused = false;
    refused = false;
    auto old = XSetErrorHandler([](Display*, XErrorEvent* e) {
        if (e->error_code == BadAccess) refused = true;
        return 0;
    });
    XGrabKey(dpy_, XKeysymToKeycode(dpy_, keysym), modifiers, DefaultRootWindow(dpy_), False, GrabModeAsync,
             GrabModeAsync);
    // Forces the server to process the grab and report any BadAccess while the temporary handler
    // is still installed.
    XSync(dpy_, False);
    XSetErrorHandler(old);
    // Only BadAccess counts as a refusal; any other error is swallowed and reported as success.
    return !refused;
}

GdkPixbuf* program_icon(int size) {
    for (const shell::Asset& icon : manifest::build_app_context().icons) {
        auto png = shell::decompress_asset(icon);
        // Assets that fail to decompress are skipped, not fatal.
        if (!png) continue;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.value().data()),
                                png.value().size(), nullptr);
        gdk_pixbuf_loader_close(loader, nullptr);
        GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
        const bool match = image && gdk_pixbuf_get_width(image) == size;
        // The loader owns the pixbuf, so it gets its own reference before the loader is released.
        if (match) g_object_ref(image);
        g_object_unref(loader);
        if (match) return image;
    }
    return nullptr;
}

shell::App& x_app() { return environment->app(); }

// Empty when the daemon's socket never appeared.
const std::string& private_bus_address() { return bus_environment->address_; }

void on_shortcut(shell::GlobalShortcutPlugin::Handler handler) { shortcut_sink() = std::move(handler); }

}  // namespace xtest
