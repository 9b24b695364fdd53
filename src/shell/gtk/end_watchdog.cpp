#include "shell/gtk/end_watchdog.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "runtime/log.h"

namespace shell::gtk::watchdog {
namespace {

// A failing thread asks for this long whether the display is going: the server drops its clients (the
// failure) a moment before it stops taking new ones.
constexpr std::int64_t kGoingMs = 500;
constexpr long kGoingStepNs = 20'000'000;

constexpr std::array kFailureSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};

// Whether the display is known to have closed, and whether a thread is held for it.
std::atomic<bool> display_closed{false};
std::atomic<bool> thread_held{false};
// What held it: the failure's signal (0: a connection of its own broke), and which thread.
std::atomic<int> held_signal{0};
std::atomic<pid_t> held_thread{0};
std::atomic<int> wake_fd{-1};
std::atomic<int> connection_fd{-1};
std::atomic<pid_t> watchdog_tid{0};

// The display's socket, both forms (abstract and path); none for a display reached over TCP.
struct ServerAddress {
    sockaddr_un address;
    socklen_t length;
};
std::array<ServerAddress, 2> server{};
int server_forms = 0;

// What each failure signal did before ours (set once, before any handler of ours can run).
std::array<struct sigaction, kFailureSignals.size()> previous{};

std::mutex finish_mutex;
std::shared_ptr<Finish> current_finish;
bool had_application = false;

std::int64_t now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

void wake() {
    const int fd = wake_fd.load();
    if (fd < 0) return;
    const std::uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
}

// ":0", ":0.0", "unix:0": the local server's socket, /tmp/.X11-unix/X0, abstract and in the file system.
void read_display_name(const char* display) {
    if (!display) return;
    std::string name = display;
    if (name.starts_with("unix:")) name.erase(0, 4);
    if (name.empty() || name[0] != ':') return;
    const std::size_t end = name.find('.', 1);
    const std::string number = name.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    if (number.empty() ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return;
    const std::string path = "/tmp/.X11-unix/X" + number;
    for (int abstract = 1; abstract >= 0; --abstract) {
        ServerAddress& form = server[server_forms++];
        form.address.sun_family = AF_UNIX;
        std::memcpy(form.address.sun_path + abstract, path.data(), path.size());
        form.length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + abstract + path.size() + !abstract);
    }
}

// Whether the server refuses a new connection (it has ended). Signal-safe.
bool server_refuses() {
    if (server_forms == 0) return false;
    for (int i = 0; i < server_forms; ++i) {
        const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return false;
        const bool taken =
            connect(s, reinterpret_cast<const sockaddr*>(&server[i].address), server[i].length) == 0;
        const int why = errno;
        close(s);
        if (taken || (why != ECONNREFUSED && why != ENOENT)) return false;
    }
    return true;
}

// Whether the application's connection was closed by the server. Signal-safe.
bool connection_closed(int fd) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR));
}

// Whether the display is gone, or going: asked for a moment, since a failure on the closing connection
// can come before the server is quite gone. Signal-safe.
bool display_gone() {
    const std::int64_t until = now_ms() + kGoingMs;
    for (;;) {
        if (display_closed) return true;
        const int fd = connection_fd.load();
        if (fd >= 0 ? connection_closed(fd) : server_refuses()) {
            display_closed = true;
            return true;
        }
        if (now_ms() >= until) return false;
        const timespec step{0, kGoingStepNs};
        nanosleep(&step, nullptr);
    }
}

// "its connection to it broke in the main thread", "SIGSEGV in thread 1234"
std::string held_why() {
    const int signal = held_signal.load();
    const char* name = signal ? sigabbrev_np(signal) : nullptr;
    std::string what =
        !signal ? "its connection to it broke" : "SIG" + (name ? std::string(name) : std::to_string(signal));
    const pid_t thread = held_thread.load();
    return what + (thread == getpid() ? " in the main thread" : " in thread " + std::to_string(thread));
}

std::size_t index_of(int signal) {
    return static_cast<std::size_t>(std::find(kFailureSignals.begin(), kFailureSignals.end(), signal) -
                                    kFailureSignals.begin());
}

// Hands the failure on to what was there before ours: another handler, or the default (the process ends
// with the signal). Signal-safe.
void pass_on(int signal, siginfo_t* info, void* context) {
    const struct sigaction& before = previous[index_of(signal)];
    if (before.sa_flags & SA_SIGINFO) {
        if (before.sa_sigaction) before.sa_sigaction(signal, info, context);
        return;
    }
    if (before.sa_handler == SIG_IGN) return;
    if (before.sa_handler != SIG_DFL) {
        before.sa_handler(signal);
        return;
    }
    sigaction(signal, &before, nullptr);
    // A fault comes again as the instruction runs again; a signal that was sent (abort, raise) or a
    // breakpoint (the instruction is past) is sent again, and ends the process when this returns.
    if (signal == SIGTRAP || info->si_code <= 0) raise(signal);
}

void on_failure(int signal, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    if (static_cast<pid_t>(gettid()) != watchdog_tid.load() && display_gone()) {
        held_signal = signal;
        hold_this_thread();
    }
    pass_on(signal, info, context);
    errno = saved_errno;
}

[[noreturn]] void end() {
    std::shared_ptr<Finish> finish;
    bool application = false;
    {
        std::lock_guard lock(finish_mutex);
        finish = current_finish;
        application = had_application;
    }
    rt::log(rt::LogLevel::Warn, "[shell] the display closed (" + held_why() +
                                    "): what the program was handed is written, then it ends");
    if (finish) finish->run();
    rt::log(rt::LogLevel::Info, "[shell] the program ends without its display");
    _exit(application ? 0 : 1);
}

void watch() {
    watchdog_tid = static_cast<pid_t>(gettid());
    for (;;) {
        pollfd p{wake_fd.load(), POLLIN, 0};
        (void)poll(&p, 1, -1);
        std::uint64_t count = 0;
        (void)!read(p.fd, &count, sizeof count);
        if (thread_held) end();
    }
}

}  // namespace

void Finish::run() {
    std::call_once(once_, [this] {
        try {
            if (work_) work_();
        } catch (const std::exception& e) {
            rt::log(rt::LogLevel::Error, std::string("[shell] the application's finish failed: ") + e.what());
        } catch (...) {
            rt::log(rt::LogLevel::Error, "[shell] the application's finish failed");
        }
    });
}

void prepare(const char* display) {
    static std::once_flag once;
    std::call_once(once, [display] {
        read_display_name(display);
        const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fd < 0) {
            rt::log(rt::LogLevel::Warn,
                    std::string("[shell] no watch over the display's end: ") + std::strerror(errno));
            return;
        }
        wake_fd = fd;
        std::thread(watch).detach();
        for (std::size_t i = 0; i < kFailureSignals.size(); ++i) {
            struct sigaction action = {};
            action.sa_sigaction = on_failure;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_SIGINFO;
            sigaction(kFailureSignals[i], &action, &previous[i]);
        }
    });
}

void watch_connection(int fd) { connection_fd = fd; }

void set_finish(std::shared_ptr<Finish> finish) {
    std::lock_guard lock(finish_mutex);
    if (finish) had_application = true;
    current_finish = std::move(finish);
}

void hold_this_thread() {
    // No watchdog (the process could not make its descriptor): nothing would end the process.
    if (wake_fd.load() < 0) _exit(1);
    held_thread = static_cast<pid_t>(gettid());
    display_closed = true;
    thread_held = true;
    wake();
    for (;;) pause();
}

}  // namespace shell::gtk::watchdog
