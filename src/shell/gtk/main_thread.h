#pragma once
// The one way work reaches the GTK main thread from anywhere (WebKit and GTK are single-threaded).
#include <functional>

namespace shell::gtk {

// Runs fn on the main thread at high-idle priority; on the main thread inside the loop it runs at once,
// and outside it (before the loop or while the end waits) on a later iteration. Any thread.
void run_on_main(std::function<void()> fn);

// Queues fn to run on the main thread on a later iteration, never at once. Any thread.
void post_to_main(std::function<void()> fn);

}  // namespace shell::gtk
