#include "shell/gtk/main_thread.h"

#include <glib.h>

namespace shell::gtk {
namespace {

gboolean call_once(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void run_on_main(std::function<void()> fn) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_HIGH_IDLE, call_once,
                               new std::function<void()>(std::move(fn)), destroy);
}

void post_to_main(std::function<void()> fn) {
    g_idle_add_full(G_PRIORITY_HIGH_IDLE, call_once, new std::function<void()>(std::move(fn)), destroy);
}

}  // namespace shell::gtk
