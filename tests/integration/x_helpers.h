#pragma once
// Shared helpers of the integration tests of the tray, clipboard and global shortcuts against the real X
// server (Xvfb + openbox + trayer, started by scripts/test): GTK start-up, pumping the GTK main loop,
// child processes run while the loop keeps answering X requests, and one real application object.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "shell/shell.h"

typedef struct _GtkWidget GtkWidget;
struct _XDisplay;

namespace xtest {

// Generous: the X server, the tray and xdotool may be slow on a loaded CI machine.
inline constexpr std::chrono::milliseconds kPatience{10000};

// Initialises GTK once per process (the tests of one binary share it); false when there is no display.
bool ensure_gtk();

// Iterates the GTK main loop until `done` holds or `limit` passes; returns done().
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience);

struct CommandOutput {
    int exit_code = -1;  // -1: could not start, or still running at the limit (then killed)
    std::string out;     // standard output
};

// Runs argv[0] (looked up in PATH) with the arguments, keeping the GTK loop running meanwhile so that
// the child may talk to us through the X server (selection requests, grabs, clicks).
CommandOutput run_pumping(const std::vector<std::string>& argv, std::chrono::milliseconds limit = kPatience);

// The popup menu GTK shows right now (a tray menu), or nullptr.
GtkWidget* open_menu();

// A helper process that runs beside the test (a watcher, a D-Bus daemon, the program itself): an argument
// vector, no shell; argv[0] without a slash is looked up in PATH. `env` entries ("NAME=value") replace or
// add to this process's environment; stdin_file, when given, becomes its standard input. It is ended
// (SIGTERM, then waited for) when the object goes or stop() is called, and also when the test process dies.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                   const std::string& stdin_file = {});
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void stop();

private:
    pid_t pid_ = -1;
};

// Every test process has a session bus of its own (a private dbus-daemon, started before the first test
// and ended after the last), so no test ever talks to the user's bus. Its address is in
// DBUS_SESSION_BUS_ADDRESS; empty when the daemon could not be started.
const std::string& private_bus_address();

// A second, raw X client: what another application holding a key combination looks like to us. The
// server drops its grabs with its connection, when the object goes.
class OtherClient {
public:
    OtherClient();
    ~OtherClient();
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;
    bool ok() const { return dpy_ != nullptr; }
    // Grabs the key that types `keysym` with exactly these X modifier bits; whether the server granted it.
    bool grab(unsigned long keysym, unsigned modifiers);

private:
    _XDisplay* dpy_;
};

// One real application (the GTK backend, built with AppBuilder) for the whole test process, with the
// clipboard and global-shortcut plug-ins registered and no window. It lives until the tests end: tray
// icons keep a reference to it. Global-shortcut events go to the handler set with on_shortcut.
shell::App& x_app();
void on_shortcut(shell::GlobalShortcutPlugin::Handler handler);

}  // namespace xtest
