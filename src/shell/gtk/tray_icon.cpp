#include "shell/gtk/tray_icon.h"

#include <exception>

#include "shell/gtk/icon_set.h"
#include "shell/gtk/sni_item.h"
#include "shell/gtk/status_icon.h"

// gtk_menu_popup with a position function: the newer popup calls want a window to anchor to, and a
// StatusNotifierItem host gives us only a point on the screen.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace shell::gtk {
namespace {

template <class F>
void call_guarded(const char* what, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        g_warning("tray: %s handler failed: %s", what, e.what());
    } catch (...) {
        g_warning("tray: %s handler failed", what);
    }
}

void on_item_activate(GtkMenuItem* item, gpointer data) {
    auto& t = *static_cast<TrayIcon*>(data);
    auto* id = static_cast<std::string*>(g_object_get_data(G_OBJECT(item), "plenora-item-id"));
    if (!id || !t.cfg.on_menu_event) return;
    call_guarded("menu event", [&] { t.cfg.on_menu_event(*t.app, *id); });
}

GtkWidget* build_menu(TrayIcon& t) {
    if (t.cfg.menu.empty()) return nullptr;
    GtkWidget* menu = gtk_menu_new();
    for (const MenuItem& item : t.cfg.menu) {
        GtkWidget* w;
        if (item.id.empty()) {
            w = gtk_separator_menu_item_new();
        } else {
            // A plain label: no mnemonic, no accelerator.
            w = gtk_menu_item_new_with_label(item.text.c_str());
            t.item_ids.push_back(std::make_unique<std::string>(item.id));
            g_object_set_data(G_OBJECT(w), "plenora-item-id", t.item_ids.back().get());
            g_signal_connect(w, "activate", G_CALLBACK(on_item_activate), &t);
        }
        gtk_widget_set_sensitive(w, item.enabled);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    }
    gtk_widget_show_all(menu);
    g_object_ref_sink(menu);  // owned by the tray record, not by a parent widget
    return menu;
}

void position_at(GtkMenu*, gint* x, gint* y, gboolean* push_in, gpointer data) {
    auto* at = static_cast<std::pair<int, int>*>(data);
    *x = at->first;
    *y = at->second;
    *push_in = TRUE;  // kept on the screen
}

}  // namespace

TrayIcon::TrayIcon() = default;

TrayIcon::~TrayIcon() {
    sni.reset();
    xembed.reset();
    if (menu) g_object_unref(menu);
    for (GdkPixbuf* image : images) g_object_unref(image);
}

Result<std::unique_ptr<TrayIcon>> make_tray_icon(App& app, TrayIconConfig cfg) {
    auto t = std::make_unique<TrayIcon>();
    t->app = &app;
    t->cfg = std::move(cfg);
    if (t->cfg.icon) {
        auto pixbuf = pixbuf_from_png(*t->cfg.icon);
        if (!pixbuf) return fail("tray " + pixbuf.error());
        t->images.push_back(pixbuf.value());
    } else {
        t->images = default_icons();
    }
    t->menu = build_menu(*t);
    return t;
}

void emit_icon_event(TrayIcon& t, const TrayIconEvent& ev) {
    if (!t.cfg.on_icon_event) return;
    call_guarded("icon event", [&] { t.cfg.on_icon_event(*t.app, ev); });
}

void emit_click(TrayIcon& t, TrayIconEvent::Button button, double x, double y, Rect rect) {
    for (auto state : {TrayIconEvent::ButtonState::Down, TrayIconEvent::ButtonState::Up}) {
        TrayIconEvent ev{};
        ev.kind = TrayIconEvent::Kind::Click;
        ev.button = button;
        ev.state = state;
        ev.x = x;
        ev.y = y;
        ev.rect = rect;
        emit_icon_event(t, ev);
    }
}

void popup_menu(TrayIcon& t, std::optional<std::pair<int, int>> at, guint button, guint32 time) {
    if (!t.menu) return;
    if (!at) {
        gtk_menu_popup(GTK_MENU(t.menu), nullptr, nullptr, nullptr, nullptr, button, time);
        return;
    }
    // GTK may ask again while the menu is open (when it changes size): the point lives in the record.
    t.popup_at = *at;
    gtk_menu_popup(GTK_MENU(t.menu), nullptr, nullptr, position_at, &t.popup_at, button, time);
}

}  // namespace shell::gtk
