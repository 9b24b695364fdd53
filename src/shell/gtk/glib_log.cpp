/*
 * Maps each GLib message of this domain to a runtime log level and writes it with its domain in
 * brackets; debug messages are dropped.
 */
#include "shell/gtk/glib_log.h"

#include <glib.h>

#include <mutex>
#include <string>

#include "runtime/log.h"

namespace shell::gtk {
namespace {

void to_runtime_log(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    rt::LogLevel to;
    // Checked from the most severe down, since the flags can carry several bits and the highest
    // one sets the level.
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
        to = rt::LogLevel::Error;
    } else if (level & G_LOG_LEVEL_WARNING) {
        to = rt::LogLevel::Warn;
    } else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) {
        to = rt::LogLevel::Info;
    } else {
        return;  // debug
    }
    // A null domain or message becomes empty, e.g. "[] text".
    rt::log(to, "[" + std::string(domain ? domain : "") + "] " + (message ? message : ""));
}

}  // namespace

void forward_glib_log() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The fatal and recursion flags are in the mask so those messages reach this handler too.
        g_log_set_handler(
            G_LOG_DOMAIN,
            static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
            to_runtime_log, nullptr);
    });
}

}  // namespace shell::gtk
