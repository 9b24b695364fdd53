#pragma once
// A stand-in for the desktop's session manager, on a bus of the test's own, answered by this process
// while a test waits (support/pump.h): GNOME's gnome-session or XFCE's xfce4-session as the programs
// registered with them see it. A client registers (RegisterClient) and gets an object path; at a logout
// the manager asks it whether the session may end (the signal QueryEndSession, answered by the client's
// EndSessionResponse), then tells it the session ends (EndSession, answered the same way) and waits for
// that answer; Stop tells a client to quit.
#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

namespace e2e {

class StandInSessionManager {
public:
    enum Kind { Gnome, Xfce };
    StandInSessionManager(const std::string& bus_address, Kind kind);
    ~StandInSessionManager();
    StandInSessionManager(const StandInSessionManager&) = delete;
    StandInSessionManager& operator=(const StandInSessionManager&) = delete;
    bool ready() const { return owner_ != 0; }

    // What the clients did, in order: "register <app id>", "answer <signal> <ok|no>", "unregister".
    const std::vector<std::string>& events() const { return events_; }
    // Sends a signal (QueryEndSession, EndSession, Stop) to the client registered first.
    void send(const std::string& signal);
    // Runs while the client's answer to EndSession is held: the client waits for the reply meanwhile.
    std::function<void()> on_end_answer;

private:
    static void on_method(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                          const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                          gpointer self);

    const char* name_;
    const char* path_;
    const char* interface_;
    const char* client_interface_;
    GDBusConnection* bus_ = nullptr;
    GDBusNodeInfo* info_ = nullptr;
    guint owner_ = 0;
    std::vector<guint> objects_;
    std::vector<std::string> clients_;  // their object paths
    std::vector<std::string> events_;
    std::string last_signal_;
};

}  // namespace e2e
