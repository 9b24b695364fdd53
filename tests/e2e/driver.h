#pragma once
// Drives the real plenora binary from outside, as a user would: starts it with a private profile,
// finds its windows on the X server, reads their properties, and clicks and types with xdotool.
// Waiting, child processes and folders: the test support shared with the integration tests.
#include <X11/Xlib.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/pump.h"
#include "support/temp_dir.h"

namespace e2e {

using namespace std::chrono_literals;
using support::kPatience;
using support::Output;
using support::Process;
using support::pump_for;
using support::pump_until;
using support::run;

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

class XSession {
public:
    XSession();
    ~XSession();
    ::Display* raw() { return dpy_; }

    // Top-level client windows (those with WM_STATE or _NET_WM_PID) of a process.
    std::vector<Window> windows_of(pid_t pid);
    std::optional<Window> window_titled(pid_t pid, const std::string& title);
    std::string title(Window w);
    bool is_viewable(Window w);
    // A shown menu (its _NET_WM_WINDOW_TYPE a popup or drop-down menu).
    bool is_open_menu(Window w);
    Geometry geometry(Window w);                                         // root coordinates
    std::vector<std::string> atom_list(Window w, const char* property);  // e.g. _NET_WM_STATE
    std::vector<long> cardinals(Window w, const char* property, Atom type = 0);
    bool has_decorations(Window w);                         // _MOTIF_WM_HINTS
    std::optional<std::pair<int, int>> min_size(Window w);  // WM_NORMAL_HINTS
    std::optional<Window> active_window();
    // Asks the window manager to close the window (as its close button or Alt+F4 would).
    void request_close(Window w);
    // The embedded tray icon of a process (an XEmbed client inside the tray).
    std::optional<Window> tray_icon_of(pid_t pid);
    // The colour (0xRRGGBB) shown at a point of a window, in window coordinates; none when unreadable.
    std::optional<unsigned long> pixel(Window w, int x, int y);

private:
    ::Display* dpy_;
};

// The program under test, with its own HOME and XDG folders. `launcher`: a command that starts it (and
// becomes it: env, setsid, nsenter), e.g. {"setsid"}. `env` adds variables ("NAME=value"), such as those
// that send its cloud requests to the stand-in service.
class Plenora {
public:
    explicit Plenora(std::vector<std::string> extra_args = {}, std::string profile = {},
                     std::vector<std::string> launcher = {}, const std::vector<std::string>& env = {});
    ~Plenora();
    pid_t pid() const { return process_->pid(); }
    const std::string& profile() const { return profile_; }
    // Where the page of window "main" shows the first element matching a CSS selector (the element
    // probe of the test build), in window coordinates; none while nothing matches.
    std::optional<Geometry> element_rect(const std::string& selector) const;
    // Whether the page has asked the program for an operation ("window:set-focus") so far; the program
    // has carried it out when this says so.
    bool page_asked(const std::string& operation) const;
    bool running() { return process_->running(); }
    std::optional<int> wait_exit(std::chrono::milliseconds limit = kPatience) {
        return process_->wait_exit(limit);
    }
    void kill() { process_->stop(); }

private:
    std::string probe_path() const;
    std::string ask_probe(const std::string& question) const;

    std::unique_ptr<support::TempDir> own_profile_;
    std::string profile_;
    std::unique_ptr<Process> process_;
};

}  // namespace e2e
