#include "shell/gtk/ending.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "runtime/log.h"
#include "shell/gtk/web_window.h"

namespace shell::gtk {
namespace {

// Upper bound for the wait at shutdown: WebKit's processes normally end about 0.15 s after the web context
// is released, having written the pages' local storage; a hung one must not keep the program alive.
constexpr guint kWebKitExitTimeoutMs = 3000;
// How often the shutdown wait looks for WebKit's processes.
constexpr guint kWebKitPollMs = 10;
// Upper bound for leaving the pages at shutdown (their exit handlers run then): a page that hangs in one
// must not keep the program alive.
constexpr guint kPageLeaveTimeoutMs = 2000;

// Whether a WebKit web or network process started by this process is still alive (zombies count as gone).
bool webkit_children_alive() {
    const pid_t self = getpid();
    GDir* proc = g_dir_open("/proc", 0, nullptr);
    if (!proc) return false;
    bool alive = false;
    while (const char* name = g_dir_read_name(proc)) {
        if (!g_ascii_isdigit(name[0])) continue;
        gchar* stat = nullptr;
        if (!g_file_get_contents((std::string("/proc/") + name + "/stat").c_str(), &stat, nullptr, nullptr)) {
            continue;
        }
        // "<pid> (<comm>) <state> <ppid> ..."; comm may hold blanks, so read from the last ')'.
        std::string_view line(stat);
        auto open = line.find('('), close = line.rfind(')');
        if (open != std::string_view::npos && close != std::string_view::npos && close + 4 < line.size()) {
            std::string_view comm = line.substr(open + 1, close - open - 1);
            char state = line[close + 2];
            long ppid = std::strtol(line.data() + close + 4, nullptr, 10);
            if (ppid == self && state != 'Z' && comm.starts_with("WebKit")) alive = true;
        }
        g_free(stat);
        if (alive) break;
    }
    g_dir_close(proc);
    return alive;
}

gboolean set_flag_once(gpointer flag) {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
}

}  // namespace

// Leaves every window's page and keeps the loop running until each has left (or the time is up): the
// pages' exit handlers run, and what they write reaches their storage like anything written before.
void leave_pages(const std::vector<std::unique_ptr<WebWindow>>& windows) {
    for (auto& w : windows) w->leave_page();
    auto all_left = [&] {
        return std::all_of(windows.begin(), windows.end(),
                           [](const auto& w) { return w->destroyed() || !w->web_view() || w->page_left(); });
    };
    bool timed_out = false;
    guint timer = g_timeout_add(kPageLeaveTimeoutMs, set_flag_once, &timed_out);
    while (!timed_out && !all_left()) g_main_context_iteration(nullptr, TRUE);
    if (!timed_out) {
        g_source_remove(timer);
    } else {
        rt::log(rt::LogLevel::Warn,
                "[shell] a page did not leave in time; what it writes as it ends may be lost");
    }
}

// Drops our reference to the web context and keeps the loop running until WebKit's processes have ended:
// the network process writes the pages' local storage when its session closes, so data the page saved
// just before the exit is on disk when this returns.
void release_web_context(WebKitWebContext* context) {
    g_object_unref(context);
    bool timed_out = false;
    guint timer = g_timeout_add(kWebKitExitTimeoutMs, set_flag_once, &timed_out);
    while (!timed_out && webkit_children_alive()) {
        bool tick = false;
        guint poll = g_timeout_add(kWebKitPollMs, set_flag_once, &tick);
        while (!tick && !timed_out) g_main_context_iteration(nullptr, TRUE);
        if (!tick) g_source_remove(poll);
    }
    if (!timed_out) {
        g_source_remove(timer);
    } else {
        rt::log(rt::LogLevel::Warn,
                "[shell] WebKit's processes did not end in time; local storage may be incomplete");
    }
}

}  // namespace shell::gtk
