#include "x_helpers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

// Last: Xlib's macros (None, Bool, Status) clash with the C++ headers above.
#include <X11/Xlib.h>

extern char** environ;

namespace xtest {
namespace {

// How long one idle step of the pump sleeps when nothing is pending: short enough to keep X answers fast.
constexpr int kIdleStepMs = 2;

void pump_pending() {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

}  // namespace

bool ensure_gtk() {
    static const bool ok = [] {
        if (!std::getenv("DISPLAY")) return false;
        return gtk_init_check(nullptr, nullptr) == TRUE;
    }();
    return ok;
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        pump_pending();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        g_usleep(kIdleStepMs * 1000);
    }
}

CommandOutput run_pumping(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    CommandOutput result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return result;
    }

    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool open = true;
    int status = 0;
    bool exited = false;
    while (!exited || open) {
        pump_pending();
        if (open) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, kIdleStepMs) > 0) {
                char buf[4096];
                ssize_t n = read(fds[0], buf, sizeof buf);
                if (n > 0) {
                    result.out.append(buf, static_cast<size_t>(n));
                } else {
                    open = false;
                }
            }
        } else {
            g_usleep(kIdleStepMs * 1000);
        }
        if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    close(fds[0]);
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return result;
    }
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

GtkWidget* open_menu() {
    GtkWidget* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next) {
        auto* w = GTK_WIDGET(l->data);
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
        if (gtk_widget_get_mapped(w) && child && GTK_IS_MENU(child)) found = child;
    }
    g_list_free(tops);
    return found;
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& stdin_file) {
    // Everything the child needs is prepared before the fork: after it only async-signal-safe calls.
    gchar* found = argv[0].find('/') == std::string::npos ? g_find_program_in_path(argv[0].c_str()) : nullptr;
    const std::string path = found ? found : argv[0];
    g_free(found);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    auto overridden = [&](const char* entry) {
        for (const auto& e : env) {
            auto eq = e.find('=');
            if (std::strncmp(entry, e.c_str(), eq + 1) == 0) return true;
        }
        return false;
    };
    for (char** e = environ; *e; ++e)
        if (!overridden(*e)) envp.push_back(*e);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // It ends with us, also when we end without tearing down (a death test's child does), and holds
        // none of our pipes open (gtest waits for a death test's pipe to close).
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        if (!stdin_file.empty()) {
            int fd = open(stdin_file.c_str(), O_RDONLY);
            if (fd < 0 || dup2(fd, 0) < 0) _exit(127);
        }
        close_range(3, ~0U, 0);
        execve(path.c_str(), args.data(), envp.data());
        _exit(127);
    }
}

void Child::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

namespace {

// The process's own session bus: dbus-daemon on a socket in a private folder, so that its address is known
// before it runs. Set up before the first test (and before anything opens the bus), so the application's
// tray, WebKit and the tests all use it.
class PrivateBusEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        char tmpl[] = "/tmp/plenora-bus-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir_ = tmpl;
        const std::string socket = dir_ + "/bus";
        daemon_ = std::make_unique<Child>(
            std::vector<std::string>{"dbus-daemon", "--config-file=" PLENORA_TEST_BUS_CONFIG, "--nofork",
                                     "--nopidfile", "--address=unix:path=" + socket});
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!std::filesystem::exists(socket) && std::chrono::steady_clock::now() < deadline)
            g_usleep(2000);
        if (!std::filesystem::exists(socket)) return;
        address_ = "unix:path=" + socket;
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    void TearDown() override {
        daemon_.reset();
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    std::string address_;

private:
    std::string dir_;
    std::unique_ptr<Child> daemon_;
};

// Registered first: torn down last, after the application.
PrivateBusEnvironment* const bus_environment =
    static_cast<PrivateBusEnvironment*>(::testing::AddGlobalTestEnvironment(new PrivateBusEnvironment));

shell::GlobalShortcutPlugin::Handler& shortcut_sink() {
    static shell::GlobalShortcutPlugin::Handler sink;
    return sink;
}

// Owns the process's application and takes it down (grabs released, folders removed) after the last test.
class XAppEnvironment : public ::testing::Environment {
public:
    shell::App& app() {
        if (!app_) build();
        return *app_;
    }
    void TearDown() override {
        app_.reset();
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }

private:
    void build() {
        char tmpl[] = "/tmp/plenora-xtest-XXXXXX";
        dir_ = mkdtemp(tmpl) ? tmpl : "";
        shell::Context ctx;
        ctx.product_name = "Plenora X tests";
        ctx.identifier = "com.zorvane.plenora-xtest";
        auto built = shell::AppBuilder()
                         .plugin(shell::make_clipboard_plugin())
                         .plugin(shell::make_global_shortcut_plugin(
                             [](shell::App& app, const shell::Shortcut& s, shell::ShortcutState st) {
                                 if (shortcut_sink()) shortcut_sink()(app, s, st);
                             }))
                         .data_dirs(dir_ + "/data", dir_ + "/cache")
                         .build(std::move(ctx));
        if (!built) throw std::runtime_error("building the application failed: " + built.error());
        app_ = std::move(built.value());
    }

    std::unique_ptr<shell::App> app_;
    std::string dir_;
};

XAppEnvironment* const environment =
    static_cast<XAppEnvironment*>(::testing::AddGlobalTestEnvironment(new XAppEnvironment));

}  // namespace

OtherClient::OtherClient() : dpy_(XOpenDisplay(nullptr)) {}

OtherClient::~OtherClient() {
    if (dpy_) XCloseDisplay(dpy_);
}

bool OtherClient::grab(unsigned long keysym, unsigned modifiers) {
    static bool refused = false;
    refused = false;
    auto old = XSetErrorHandler([](Display*, XErrorEvent* e) {
        if (e->error_code == BadAccess) refused = true;
        return 0;
    });
    XGrabKey(dpy_, XKeysymToKeycode(dpy_, keysym), modifiers, DefaultRootWindow(dpy_), False, GrabModeAsync,
             GrabModeAsync);
    XSync(dpy_, False);
    XSetErrorHandler(old);
    return !refused;
}

shell::App& x_app() { return environment->app(); }

const std::string& private_bus_address() { return bus_environment->address_; }

void on_shortcut(shell::GlobalShortcutPlugin::Handler handler) { shortcut_sink() = std::move(handler); }

}  // namespace xtest
