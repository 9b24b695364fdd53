#pragma once
// Shared helpers of the integration tests of the tray, clipboard and global shortcuts against the real X
// server (Xvfb + openbox + trayer, started by scripts/test): GTK start-up, the process's private session
// bus and one real application object. Waiting and child processes: support/pump.h, support/process.h.
#include <string>

#include "shell/shell.h"
#include "support/process.h"
#include "support/pump.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkPixbuf GdkPixbuf;
struct _XDisplay;

namespace xtest {

// Initialises GTK once per process (the tests of one binary share it); false when there is no display.
bool ensure_gtk();

// The popup menu GTK shows right now (a tray menu), or nullptr.
GtkWidget* open_menu();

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

// The program's icon image of this size (16, 24, ...), decoded from the manifest's icon set; a new
// reference, nullptr when the set has none of that size.
GdkPixbuf* program_icon(int size);

// One real application (the GTK backend, built with AppBuilder) for the whole test process, with the
// clipboard and global-shortcut plug-ins registered, the program's icon set, and no window. It lives until
// the tests end: tray icons keep a reference to it. Global-shortcut events go to the handler set with
// on_shortcut.
shell::App& x_app();
void on_shortcut(shell::GlobalShortcutPlugin::Handler handler);

}  // namespace xtest
