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
    // At once only where the main loop is running on this very thread. (GLib's own invoke also runs it at
    // once on any thread that can take the main context, as a worker can while the main thread waits
    // outside its loop, e.g. for the store at the end.)
    if (g_main_context_is_owner(g_main_context_default())) {
        fn();
        return;
    }
    post_to_main(std::move(fn));
}

void post_to_main(std::function<void()> fn) {
    g_idle_add_full(G_PRIORITY_HIGH_IDLE, call_once, new std::function<void()>(std::move(fn)), destroy);
}

}  // namespace shell::gtk
