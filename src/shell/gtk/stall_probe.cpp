#include "shell/gtk/stall_probe.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>

namespace shell::gtk {
namespace {

// How often the tick comes; a stall is how much later than that it came.
constexpr guint kTickMs = 5;
// Stalls shorter than this are not written (the file would grow with every busy moment).
constexpr gint64 kNotedUs = 10'000;

struct Probe {
    std::FILE* out;
    gint64 last;
};

gboolean tick(gpointer data) {
    auto* p = static_cast<Probe*>(data);
    const gint64 now = g_get_monotonic_time();
    const gint64 late = now - p->last - gint64{kTickMs} * 1000;
    if (late >= kNotedUs) {
        // "<when it ended, monotonic µs> <stall, µs>": the clock of time.monotonic_ns() and CLOCK_MONOTONIC.
        std::fprintf(p->out, "%lld %lld\n", static_cast<long long>(now), static_cast<long long>(late));
        std::fflush(p->out);
    }
    p->last = now;
    return G_SOURCE_CONTINUE;
}

}  // namespace

void start_stall_probe() {
    static bool started = false;
    const char* path = std::getenv("PLENORA_STALL_PROBE");
    if (started || !path || !*path) return;
    std::FILE* out = std::fopen(path, "ae");
    if (!out) return;
    started = true;
    // Lives as long as the process, like the loop it watches.
    auto* probe = new Probe{out, g_get_monotonic_time()};
    g_timeout_add(kTickMs, tick, probe);
}

}  // namespace shell::gtk
