#include "shell/gtk/status_icon.h"

#include <gtk/gtk.h>

#include "shell/gtk/icon_set.h"

// GtkStatusIcon is deprecated in GTK 3 in favour of StatusNotifier over D-Bus (sni_item.cpp); we keep it
// for the trays that speak only XEmbed (and our test tray).
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace shell::gtk {
namespace {

Rect icon_rect(GtkStatusIcon* icon) {
    GdkRectangle area{};
    if (!gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr)) return {};
    return {area.x, area.y, area.width, area.height};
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

}  // namespace

struct StatusIconSignals {
    static void emit(StatusIcon& s, TrayIconEvent ev) {
        ev.rect = icon_rect(s.icon_);
        emit_icon_event(s.t_, ev);
    }

    static gboolean on_button_press(GtkStatusIcon*, GdkEventButton* e, gpointer data) {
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
        emit(s, ev);
        return TRUE;
    }

    static gboolean on_button_release(GtkStatusIcon* icon, GdkEventButton* e, gpointer data) {
        auto& s = *static_cast<StatusIcon*>(data);
        auto button = button_of(e->button);
        if (!button) return FALSE;
        TrayIconEvent ev{};
        ev.kind = TrayIconEvent::Kind::Click;
        ev.button = *button;
        ev.state = TrayIconEvent::ButtonState::Up;
        ev.x = e->x_root;
        ev.y = e->y_root;
        emit(s, ev);

        bool opens_menu = *button == TrayIconEvent::Button::Right ||
                          (*button == TrayIconEvent::Button::Left && s.t_.cfg.menu_on_left_click);
        if (opens_menu && s.t_.menu) {
            gtk_menu_popup(GTK_MENU(s.t_.menu), nullptr, nullptr, gtk_status_icon_position_menu, icon,
                           e->button, e->time);
        }
        return TRUE;
    }

    // The tray gave the icon its size: the image made for it (GTK scales a larger one down, and would blur
    // a smaller one up).
    static gboolean on_size_changed(GtkStatusIcon* icon, gint size, gpointer data) {
        auto& s = *static_cast<StatusIcon*>(data);
        gtk_status_icon_set_from_pixbuf(icon, icon_for_size(s.t_.images, size));
        return TRUE;
    }

    // GTK asks for the tooltip while the pointer rests over the icon (and on moves while it is shown).
    static gboolean on_query_tooltip(GtkStatusIcon*, gint, gint, gboolean keyboard_mode, GtkTooltip*,
                                     gpointer data) {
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
            emit(s, ev);
        }
        return FALSE;  // let GTK show the tooltip text
    }
};

Result<std::unique_ptr<StatusIcon>> StatusIcon::create(TrayIcon& t) {
    std::unique_ptr<StatusIcon> s(new StatusIcon(t));
    // Until the tray gives it a size, the smallest image; then the one made for that size.
    s->icon_ = t.images.empty() ? gtk_status_icon_new_from_icon_name(kFallbackIconName)
                                : gtk_status_icon_new_from_pixbuf(icon_for_size(t.images, 0));
    if (!s->icon_) return fail("tray icon could not be created");
    if (!t.images.empty()) {
        g_signal_connect(s->icon_, "size-changed", G_CALLBACK(StatusIconSignals::on_size_changed), s.get());
    }

    if (!t.cfg.tooltip.empty()) gtk_status_icon_set_tooltip_text(s->icon_, t.cfg.tooltip.c_str());
    gtk_status_icon_set_name(s->icon_, t.cfg.id.c_str());
    g_signal_connect(s->icon_, "button-press-event", G_CALLBACK(StatusIconSignals::on_button_press), s.get());
    g_signal_connect(s->icon_, "button-release-event", G_CALLBACK(StatusIconSignals::on_button_release),
                     s.get());
    g_signal_connect(s->icon_, "query-tooltip", G_CALLBACK(StatusIconSignals::on_query_tooltip), s.get());
    gtk_status_icon_set_visible(s->icon_, TRUE);
    return s;
}

StatusIcon::~StatusIcon() {
    if (!icon_) return;
    g_signal_handlers_disconnect_by_data(icon_, this);
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
}

void StatusIcon::set_visible(bool visible) { gtk_status_icon_set_visible(icon_, visible); }

bool StatusIcon::visible() const { return gtk_status_icon_get_visible(icon_); }

bool StatusIcon::embedded() const { return visible() && gtk_status_icon_is_embedded(icon_); }

Rect StatusIcon::area() const { return embedded() ? icon_rect(icon_) : Rect{}; }

}  // namespace shell::gtk
