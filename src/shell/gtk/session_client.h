#pragma once
// The program as a client of the desktop's session manager on the session bus, as GTK applications are:
// GNOME's gnome-session (MATE's and Cinnamon's session managers keep its name and interface) and XFCE's
// xfce4-session. At a logout or a shutdown the manager first asks every client whether the session may
// end (QueryEndSession; gnome-session shows a client that has not answered within a second to the user as
// one that keeps the session from ending), then tells them that it ends (EndSession) and waits for each to
// answer before it ends the session, and the display and the processes with it. Here the question is
// answered yes at once; EndSession, and Stop (the manager's order to quit), start the program's own end,
// and the answer to EndSession goes only once that end has done its work (ended()). Without a session
// manager on the bus nothing happens. Main thread.
#include <functional>
#include <memory>
#include <string>

namespace shell::gtk {

// The startup id of a program the session manager started itself (DESKTOP_AUTOSTART_ID), taken out of
// the environment so that programs started from here do not present it as theirs. Before other threads
// run.
std::string take_autostart_id();

class SessionClient {
public:
    // Registers `app_id` (the application's identifier) with the session manager found on the session
    // bus, in the background. `on_end` runs on the main thread when the manager ends the session or tells
    // the program to quit.
    SessionClient(std::string app_id, std::string autostart_id, std::function<void()> on_end);
    ~SessionClient();
    SessionClient(const SessionClient&) = delete;
    SessionClient& operator=(const SessionClient&) = delete;

    // The program's end has done its work: an end of the session waiting for the program's answer gets
    // it (the session may end), and the program leaves the manager. Idempotent; the destructor calls it.
    void ended();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace shell::gtk
