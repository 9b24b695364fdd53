/*
 * Runs the default GLib main context until a condition holds or a deadline passes, checking after
 * each batch of events. When nothing is pending, it blocks on one iteration with a one-shot
 * timeout as the upper bound. The timeout grows 2, 4, 8, 16, 32, then stays at 50 ms.
 */
#include "support/pump.h"

#include <glib.h>

#include <algorithm>

namespace support {
namespace {

constexpr guint kFirstStepMs = 2;
constexpr guint kLongestStepMs = 50;

}  // namespace

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    guint step = kFirstStepMs;
    while (true) {
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        if (done()) return true;
        // Checks once more at the deadline, so a condition met by the last events still counts.
        if (std::chrono::steady_clock::now() >= deadline) return done();
        // Wait for the next event of the loop, or the step, whichever comes first.
        GSource* tick = g_timeout_source_new(step);
        g_source_set_callback(
            tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(tick, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        // Destroyed even when some other event woke the loop first, so stale timers never pile up.
        g_source_destroy(tick);
        g_source_unref(tick);
        step = std::min(step * 2, kLongestStepMs);
    }
}

void pump_for(std::chrono::milliseconds duration) {
    pump_until([] { return false; }, duration);
}

}  // namespace support
