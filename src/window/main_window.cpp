#include "window/main_window.h"

namespace window {

void show_and_focus(shell::Window* w) {
    if (!w) return;
    (void)w->show();
    (void)w->set_focus();
}

void toggle_main_window(shell::App& app) {
    auto* w = app.window(kMainWindow);
    if (!w) return;
    auto visible = w->is_visible();
    if (visible.ok() && visible.value()) {
        (void)w->hide();
    } else {
        show_and_focus(w);
    }
}

}  // namespace window
