#include "shell/gtk/ending.h"

#include <glib-unix.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/log.h"
#include "shell/gtk/web_window.h"
#include "shell/shell.h"

namespace shell::gtk {
namespace {

// Upper bound for the wait at shutdown: WebKit's processes normally end about 0.15 s after the web context
// is released, having written the pages' local storage; a hung one must not keep the program alive.
constexpr guint kWebKitExitTimeoutMs = 3000;
// How often the shutdown wait looks for WebKit's processes.
constexpr guint kWebKitPollMs = 10;
// Upper bound for leaving the pages at shutdown. Their exit handlers hand in their last writes then, and a
// page with a large library may take seconds for that on a loaded machine (a leave cut short at 2 s lost
// the last save of 50,000 templates one quit in three); only a page that hangs in them must not keep the
// program alive.
constexpr guint kPageLeaveLimitMs = 20'000;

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

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

sigset_t end_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kEndSignals) sigaddset(&set, signal);
    return set;
}

// Runs in a thread that did not hold the ending signals when one arrived: one that a library started
// before the program could hold them (WebKit's allocator starts one as it loads). That thread holds them
// from now on (the mask it returns to), and the signal is sent again, to wait with the others for the loop.
void hold_in_this_thread(int signal, siginfo_t*, void* context) {
    const int saved_errno = errno;
    auto* interrupted = static_cast<ucontext_t*>(context);
    for (int s : kEndSignals) sigaddset(&interrupted->uc_sigmask, s);
    kill(getpid(), signal);
    errno = saved_errno;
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
    guint timer = g_timeout_add(kPageLeaveLimitMs, set_flag_once, &timed_out);
    while (!timed_out && !all_left()) g_main_context_iteration(nullptr, TRUE);
    if (!timed_out) {
        g_source_remove(timer);
    } else {
        rt::log(rt::LogLevel::Error, "[shell] a page had not left after " +
                                         std::to_string(kPageLeaveLimitMs) +
                                         " ms; what it writes as it ends may be lost");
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

EndSignalWatch::EndSignalWatch(std::function<void(int)> on_signal) : on_signal_(std::move(on_signal)) {
    sigset_t ending = end_signals();
    fd_ = signalfd(-1, &ending, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0) {
        rt::log(rt::LogLevel::Warn,
                std::string("[shell] the ending signals cannot be watched: ") + std::strerror(errno));
        // Not held any longer, then: such a signal ends the process as it would without the watch.
        pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
        return;
    }
    source_ = g_unix_fd_add(fd_, G_IO_IN, on_readable, this);
}

EndSignalWatch::~EndSignalWatch() {
    if (source_) g_source_remove(source_);
    if (fd_ >= 0) close(fd_);
}

gboolean EndSignalWatch::on_readable(gint fd, GIOCondition, gpointer self) {
    signalfd_siginfo info;
    while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        static_cast<EndSignalWatch*>(self)->on_signal_(static_cast<int>(info.ssi_signo));
    }
    return G_SOURCE_CONTINUE;
}

void release_end_signals(posix_spawnattr_t& attr) {
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    short flags = 0;
    posix_spawnattr_getflags(&attr, &flags);
    posix_spawnattr_setflags(&attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK));
}

}  // namespace shell::gtk

namespace shell {

void hold_end_signals() {
    sigset_t ending = gtk::end_signals();
    struct sigaction action = {};
    action.sa_sigaction = gtk::hold_in_this_thread;
    action.sa_mask = ending;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    for (int signal : gtk::kEndSignals) sigaction(signal, &action, nullptr);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
}

}  // namespace shell
