#include "shell/gtk/tray.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "runtime/log.h"
#include "shell/gtk/sni_item.h"
#include "shell/gtk/status_icon.h"
#include "shell/gtk/tray_icon.h"

namespace shell::gtk {
namespace {

// Icons live until the process ends; this list owns them.
std::vector<std::unique_ptr<TrayIcon>>& icons() {
    static auto* list = new std::vector<std::unique_ptr<TrayIcon>>;
    return *list;
}

// The session bus, asked for once; nullptr when there is none (then the tray is XEmbed only).
GDBusConnection* session_bus() {
    static GDBusConnection* bus = [] {
        GError* error = nullptr;
        GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (error) g_error_free(error);
        return c;
    }();
    return bus;
}

// Shows the icon one way: over D-Bus while a host shows items, else as the XEmbed icon.
void follow_watcher(TrayIcon& t) {
    if (t.sni && t.sni->wanted()) {
        if (t.xembed) t.xembed->set_visible(false);
        return;
    }
    if (t.xembed) {
        t.xembed->set_visible(true);
        return;
    }
    auto icon = StatusIcon::create(t);
    if (icon) {
        t.xembed = std::move(icon.value());
    } else {
        rt::log(rt::LogLevel::Warn, "[tray] " + icon.error());
    }
}

}  // namespace

Result<void> build_tray_icon(App& app, TrayIconConfig cfg) {
    if (!gdk_display_get_default()) return fail("tray icon: no display is open");
    auto made = make_tray_icon(app, std::move(cfg));
    if (!made) return fail(made.error());
    TrayIcon& t = *made.value();
    if (GDBusConnection* bus = session_bus()) {
        t.sni = std::make_unique<SniItem>(t, bus, [&t] { follow_watcher(t); });
    }
    if (!t.sni || !t.sni->wanted()) {
        auto icon = StatusIcon::create(t);
        if (!icon) return fail(icon.error());
        t.xembed = std::move(icon.value());
    }
    icons().push_back(std::move(made.value()));
    return {};
}

std::optional<Rect> status_icon_area(std::string_view id) {
    for (const auto& t : icons()) {
        if (t->cfg.id != id || !t->xembed || !t->xembed->embedded()) continue;
        Rect r = t->xembed->area();
        if (r.width > 0 && r.height > 0) return r;
    }
    return std::nullopt;
}

}  // namespace shell::gtk

namespace shell {

bool tray_shown() {
    for (const auto& t : gtk::icons()) {
        if (t->sni && t->sni->wanted() && t->sni->registered()) return true;
        if (t->xembed && t->xembed->embedded()) return true;
    }
    return false;
}

}  // namespace shell
