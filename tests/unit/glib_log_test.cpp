// GLib messages of our own log domain reach the runtime's sink (which the program points at app.log);
// other domains keep GLib's handling.
#include "shell/gtk/glib_log.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/log.h"

namespace {

TEST(GlibLog, MessagesOfOurDomainReachTheRuntimeLog) {
    std::vector<std::pair<rt::LogLevel, std::string>> seen;
    rt::set_log_sink([&](rt::LogLevel level, std::string_view m) { seen.emplace_back(level, m); });
    shell::gtk::forward_glib_log();
    g_log("plenora", G_LOG_LEVEL_WARNING, "shortcut handler failed: %s", "boom");
    g_log("plenora", G_LOG_LEVEL_CRITICAL, "assertion failed");
    g_log("plenora", G_LOG_LEVEL_MESSAGE, "note");
    g_log("plenora", G_LOG_LEVEL_DEBUG, "noise");
    g_log("SomeLibrary", G_LOG_LEVEL_MESSAGE, "not ours");
    rt::set_log_sink(nullptr);
    EXPECT_EQ(seen, (std::vector<std::pair<rt::LogLevel, std::string>>{
                        {rt::LogLevel::Warn, "[plenora] shortcut handler failed: boom"},
                        {rt::LogLevel::Error, "[plenora] assertion failed"},
                        {rt::LogLevel::Info, "[plenora] note"},
                    }));
}

}  // namespace
