#include "shell/gtk/tray.h"

#include <gtk/gtk.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

// GtkStatusIcon is deprecated in GTK 3 in favour of StatusNotifier over D-Bus; we use it deliberately
// because it speaks XEmbed, which every X11 tray (and our test tray) understands.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace shell::gtk {
namespace {

// Shown when the program gives no image, so that the icon is still visible and clickable.
constexpr const char* kFallbackIconName = "application-x-executable";

struct StatusIcon {
    App* app = nullptr;
    TrayIconConfig cfg;
    GtkStatusIcon* icon = nullptr;
    GtkWidget* menu = nullptr;  // nullptr when the config has no items
    // The item ids, kept apart from the widgets so that a signal carries a stable pointer.
    std::vector<std::unique_ptr<std::string>> item_ids;
};

// Icons live until the process ends; this list owns them.
std::vector<std::unique_ptr<StatusIcon>>& icons() {
    static auto* list = new std::vector<std::unique_ptr<StatusIcon>>;
    return *list;
}

// Handlers are the program's code; an exception must not unwind through GTK's C frames.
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

Rect icon_rect(GtkStatusIcon* icon) {
    GdkRectangle area{};
    if (!gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr)) return {};
    return {area.x, area.y, area.width, area.height};
}

void emit_icon_event(StatusIcon& s, TrayIconEvent ev) {
    if (!s.cfg.on_icon_event) return;
    ev.rect = icon_rect(s.icon);
    call_guarded("icon event", [&] { s.cfg.on_icon_event(*s.app, ev); });
}

std::optional<TrayIconEvent::Button> button_of(guint button) {
    switch (button) {
        case GDK_BUTTON_PRIMARY:
            return TrayIconEvent::Button::Left;
        case GDK_BUTTON_MIDDLE:
            return TrayIconEvent::Button::Middle;
        case GDK_BUTTON_SECONDARY:
            return TrayIconEvent::Button::Right;
        default:
            return std::nullopt;  // wheel-tilt and extra buttons are not reported
    }
}

gboolean on_button_press(GtkStatusIcon*, GdkEventButton* e, gpointer data) {
    auto& s = *static_cast<StatusIcon*>(data);
    auto button = button_of(e->button);
    if (!button) return FALSE;
    TrayIconEvent ev{};
    ev.button = *button;
    ev.x = e->x_root;
    ev.y = e->y_root;
    if (e->type == GDK_BUTTON_PRESS) {
        ev.kind = TrayIconEvent::Kind::Click;
        ev.state = TrayIconEvent::ButtonState::Down;
    } else if (e->type == GDK_2BUTTON_PRESS) {
        ev.kind = TrayIconEvent::Kind::DoubleClick;
    } else {
        return FALSE;  // a triple click's third press has already been reported as a plain press
    }
    emit_icon_event(s, ev);
    return TRUE;
}

gboolean on_button_release(GtkStatusIcon* icon, GdkEventButton* e, gpointer data) {
    auto& s = *static_cast<StatusIcon*>(data);
    auto button = button_of(e->button);
    if (!button) return FALSE;
    TrayIconEvent ev{};
    ev.kind = TrayIconEvent::Kind::Click;
    ev.button = *button;
    ev.state = TrayIconEvent::ButtonState::Up;
    ev.x = e->x_root;
    ev.y = e->y_root;
    emit_icon_event(s, ev);

    bool opens_menu = *button == TrayIconEvent::Button::Right ||
                      (*button == TrayIconEvent::Button::Left && s.cfg.menu_on_left_click);
    if (opens_menu && s.menu) {
        gtk_menu_popup(GTK_MENU(s.menu), nullptr, nullptr, gtk_status_icon_position_menu, icon, e->button,
                       e->time);
    }
    return TRUE;
}

// GTK asks for the tooltip while the pointer rests over the icon (and on moves while it is shown).
gboolean on_query_tooltip(GtkStatusIcon*, gint, gint, gboolean keyboard_mode, GtkTooltip*, gpointer data) {
    auto& s = *static_cast<StatusIcon*>(data);
    if (keyboard_mode) return FALSE;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer) {
        TrayIconEvent ev{};
        ev.kind = TrayIconEvent::Kind::Move;
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        ev.x = x;
        ev.y = y;
        emit_icon_event(s, ev);
    }
    return FALSE;  // let GTK show the tooltip text
}

void on_item_activate(GtkMenuItem*, gpointer data) {
    auto* id = static_cast<std::string*>(g_object_get_data(G_OBJECT(data), "plenora-item-id"));
    auto* s = static_cast<StatusIcon*>(g_object_get_data(G_OBJECT(data), "plenora-status-icon"));
    if (!id || !s || !s->cfg.on_menu_event) return;
    call_guarded("menu event", [&] { s->cfg.on_menu_event(*s->app, *id); });
}

Result<GdkPixbuf*> pixbuf_from_png(const std::vector<unsigned char>& png) {
    GError* err = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &err);
    if (loader && gdk_pixbuf_loader_write(loader, png.data(), png.size(), &err) &&
        gdk_pixbuf_loader_close(loader, &err)) {
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf) g_object_ref(pixbuf);
        g_object_unref(loader);
        if (pixbuf) return pixbuf;
        return fail("tray icon image could not be decoded");
    }
    std::string why = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    if (loader) {
        gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
    }
    return fail("tray icon image could not be decoded: " + why);
}

GtkWidget* build_menu(StatusIcon& s) {
    if (s.cfg.menu.empty()) return nullptr;
    GtkWidget* menu = gtk_menu_new();
    for (const MenuItem& item : s.cfg.menu) {
        GtkWidget* w;
        if (item.id.empty()) {
            w = gtk_separator_menu_item_new();
        } else {
            // A plain label: no mnemonic, no accelerator.
            w = gtk_menu_item_new_with_label(item.text.c_str());
            s.item_ids.push_back(std::make_unique<std::string>(item.id));
            g_object_set_data(G_OBJECT(w), "plenora-item-id", s.item_ids.back().get());
            g_object_set_data(G_OBJECT(w), "plenora-status-icon", &s);
            g_signal_connect(w, "activate", G_CALLBACK(on_item_activate), w);
        }
        gtk_widget_set_sensitive(w, item.enabled);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    }
    gtk_widget_show_all(menu);
    g_object_ref_sink(menu);  // owned by the status icon record, not by a parent widget
    return menu;
}

}  // namespace

Result<void> build_status_icon(App& app, TrayIconConfig cfg) {
    if (!gdk_display_get_default()) return fail("tray icon: no display is open");

    auto s = std::make_unique<StatusIcon>();
    s->app = &app;
    s->cfg = std::move(cfg);

    if (s->cfg.icon) {
        auto pixbuf = pixbuf_from_png(*s->cfg.icon);
        if (!pixbuf) return fail(pixbuf.error());
        s->icon = gtk_status_icon_new_from_pixbuf(pixbuf.value());
        g_object_unref(pixbuf.value());
    } else {
        s->icon = gtk_status_icon_new_from_icon_name(kFallbackIconName);
    }
    if (!s->icon) return fail("tray icon could not be created");

    if (!s->cfg.tooltip.empty()) gtk_status_icon_set_tooltip_text(s->icon, s->cfg.tooltip.c_str());
    gtk_status_icon_set_name(s->icon, s->cfg.id.c_str());
    s->menu = build_menu(*s);

    g_signal_connect(s->icon, "button-press-event", G_CALLBACK(on_button_press), s.get());
    g_signal_connect(s->icon, "button-release-event", G_CALLBACK(on_button_release), s.get());
    g_signal_connect(s->icon, "query-tooltip", G_CALLBACK(on_query_tooltip), s.get());
    gtk_status_icon_set_visible(s->icon, TRUE);

    icons().push_back(std::move(s));
    return {};
}

std::optional<Rect> status_icon_area(std::string_view id) {
    for (const auto& s : icons()) {
        if (s->cfg.id != id || !gtk_status_icon_is_embedded(s->icon)) continue;
        Rect r = icon_rect(s->icon);
        if (r.width > 0 && r.height > 0) return r;
    }
    return std::nullopt;
}

}  // namespace shell::gtk
