#pragma once
// Our web-view application framework: the API that the program and the tests build on.
// The GTK + WebKitGTK + X11 backend lives in shell/gtk/; nothing here includes GTK or X11 headers.
//
// Threads: every object below belongs to the main thread (the one that calls App::run), except where a
// function says "any thread". Work from other threads reaches the main thread through App::post; a task
// of the runtime awaits its result with shell::call_on_main (shell/main_thread.h).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace rt {
class Runtime;
}

namespace shell {

using Json = nlohmann::json;

// ---------------------------------------------------------------------------------------------
// Configuration (built by the program from its compiled-in manifest)

struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";  // a path of the embedded files, or an absolute address (tests)
    std::string title;
    double width = 800, height = 600;
    std::optional<std::pair<double, double>> min_size, max_size;
    bool decorations = true;
    bool always_on_top = false;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool visible = true, focused = true, focusable = true;
    bool shadow = true, transparent = false, fullscreen = false, maximized = false;
    bool skip_taskbar = false, always_on_bottom = false, visible_on_all_workspaces = false;
    bool content_protected = false;
    bool drag_drop = true;
};

// One embedded file: its bytes compressed with Brotli at build time.
struct Asset {
    const unsigned char* data;
    std::size_t size;
    const char* content_type;  // text types carry "; charset=utf-8"
};
using AssetTable = std::map<std::string, Asset, std::less<>>;  // key: absolute path, e.g. "/index.html"

// The framework operations the page may call, by identifier ("window:hide", "clipboard:write-text", ...);
// see shell/permissions.h for the catalogue and the default sets.
struct Capability {
    std::string identifier;
    std::vector<std::string> windows;      // labels the capability applies to
    bool local_only = true;                // only the embedded page, never a remote one
    std::vector<std::string> permissions;  // operation identifiers or default-set identifiers
};

struct Context {
    std::string product_name;
    std::string version;
    std::string identifier;  // names the configuration folder, e.g. com.zorvane.template
    std::string description;
    std::vector<WindowConfig> windows;
    std::string csp;  // sent with every embedded response; "{ipc}" is replaced by the IPC origin
    std::vector<Capability> capabilities;
    AssetTable assets;
    std::optional<std::vector<unsigned char>> default_window_icon;  // PNG bytes; none unless given
    // The program's icon set: PNG images of several sizes, compressed like the embedded files. The window
    // system shows them for every window (a Linux executable has no icon of its own), and a tray icon
    // built without an image of its own shows them.
    std::vector<Asset> icons;
};

// The embedded files are served as <scheme>://<host>/<path>.
inline constexpr std::string_view kScheme = "plenora";
inline constexpr std::string_view kHost = "localhost";
inline constexpr std::string_view kOrigin = "plenora://localhost";

// ---------------------------------------------------------------------------------------------
// Commands from the page

// A value already written as JSON text. The page receives it as the text writes it: an object's keys in
// the text's order, which a Json value (keys sorted) cannot keep.
struct JsonText {
    std::string text;
};

// The reply channel of one page call. Answered at most once; later answers are dropped.
// resolve/reject may be called from any thread: the answer is carried to the main thread.
class Reply {
public:
    struct State;
    explicit Reply(std::shared_ptr<State> s) : s_(std::move(s)) {}
    void resolve(Json value) const;
    void resolve(JsonText value) const;
    void reject(std::string message) const;
    bool answered() const;

private:
    std::shared_ptr<State> s_;
};

struct Invocation {
    std::string command;
    Json args;           // always a JSON object
    std::string window;  // label of the calling window
    Reply reply;
    // The program is starting itself again and the page is being left: the handler takes only work that
    // must not be lost (what the page stores as it leaves) and no answer reaches the page.
    bool ending = false;
};

class App;
class Window;

// Returns whether the command was known. When it returns false the framework answers
// "Command {} not found".
using InvokeHandler = std::function<bool(App&, Invocation&)>;

// ---------------------------------------------------------------------------------------------
// Events

struct WindowEvent {
    enum class Kind { CloseRequested, Moved, Resized, Focused, Unfocused, Destroyed };
    Kind kind;
    int x = 0, y = 0;           // Moved: outer position (physical pixels)
    int width = 0, height = 0;  // Resized: inner size (physical pixels)
    bool focused = false;
    // CloseRequested only: call to keep the window open.
    std::function<void()> prevent_close;
};

struct RunEvent {
    enum class Kind { Ready, ExitRequested, Exit };
    Kind kind;
    int exit_code = 0;
    // ExitRequested only: call to refuse the exit.
    std::function<void()> prevent_exit;
};

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

// A monitor of the display, in physical pixels.
struct Monitor {
    std::optional<std::string> name;  // the model, when the display reports one
    Rect rect;                        // position and size on the screen
    Rect work_area;                   // the part not taken by panels and docks
    double scale_factor = 1;
    bool operator==(const Monitor&) const = default;
};

struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    enum class Button { Left, Right, Middle };
    enum class ButtonState { Down, Up };
    Kind kind;
    Button button = Button::Left;
    ButtonState state = ButtonState::Up;
    double x = 0, y = 0;  // pointer position on the screen
    Rect rect;            // the icon's rectangle on the screen
};

// ---------------------------------------------------------------------------------------------
// Window

class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> set_focus() = 0;
    virtual Result<bool> is_visible() = 0;
    virtual Result<void> minimize() = 0;
    virtual Result<void> close() = 0;  // asks to close, as the window manager would
    virtual Result<void> set_always_on_top(bool on) = 0;
    virtual Result<std::pair<int, int>> outer_position() = 0;  // physical pixels
    virtual Result<std::pair<int, int>> outer_size() = 0;
    virtual Result<std::pair<int, int>> inner_size() = 0;
    virtual Result<void> set_position(int x, int y) = 0;
    virtual Result<void> set_size(int width, int height) = 0;  // inner size, physical pixels
    virtual Result<double> scale_factor() = 0;
    // The monitor the window is on (the one holding most of it); none before it is realised.
    virtual Result<std::optional<Monitor>> current_monitor() = 0;
    virtual Result<void> set_opacity(double alpha) = 0;  // 0..1; applied once the window is realised
    virtual Result<void> start_dragging() = 0;
    virtual Result<void> toggle_maximize() = 0;
    virtual std::uint64_t native_handle() const = 0;  // X11 window id of the top level, 0 before realised
};

// ---------------------------------------------------------------------------------------------
// Tray

struct MenuItem {
    std::string id;  // empty for a separator
    std::string text;
    bool enabled = true;
    static MenuItem separator() { return {}; }
};

struct TrayIconConfig {
    std::string id = "main";
    std::string tooltip;
    std::vector<MenuItem> menu;
    bool menu_on_left_click = true;
    // PNG bytes; none: the program's icon set (Context::icons), else the system's default.
    std::optional<std::vector<unsigned char>> icon;
    std::function<void(App&, const std::string& item_id)> on_menu_event;
    std::function<void(App&, const TrayIconEvent&)> on_icon_event;
};

// Whether a tray icon built with App::build_tray is shown right now: a panel shows it, or a system tray
// has embedded it. False where the desktop has no tray (or none was built). Main thread.
bool tray_shown();

// ---------------------------------------------------------------------------------------------
// Plug-ins

// A plug-in may answer framework operations of its own ("clipboard:write-text") and sees the app once
// it is built.
class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string name() const = 0;
    virtual void setup(App&) {}
    // The operation identifiers this plug-in answers.
    virtual std::vector<std::string> operations() const { return {}; }
    // Called on the main thread after the permission check; answers through the reply.
    virtual void handle(App&, const std::string& /*operation*/, const Json& /*args*/, Reply reply) {
        reply.reject("operation not supported");
    }
};

struct Shortcut {
    enum Modifier : unsigned { Ctrl = 1, Alt = 2, Shift = 4, Super = 8 };
    unsigned modifiers = 0;
    // A W3C code name: "KeyA".."KeyZ", "Digit0".."Digit9", "Space", "Enter", "Escape", "F1".."F12". On X11
    // it names the key that types that letter, digit or key in the keyboard's current layout (KeyV: the
    // key labelled V, wherever the layout puts it).
    std::string key;
    bool operator==(const Shortcut&) const = default;
};
enum class ShortcutState { Pressed, Released };

// Writes plain text to the system clipboard (and answers "clipboard:write-text" from the page).
class ClipboardPlugin : public Plugin {
public:
    virtual Result<void> write_text(const std::string& text) = 0;  // main thread
};

// System-wide key combinations: an X11 key grab on the root window with every lock-mask variant.
// The handler hears each keystroke once as Pressed, then Released: a held key's auto-repeat is dropped.
class GlobalShortcutPlugin : public Plugin {
public:
    using Handler = std::function<void(App&, const Shortcut&, ShortcutState)>;
    // Main thread (a task reaches it with shell::call_on_main); called elsewhere they fail.
    // Fails with "already in use" (and a description) when another client holds the combination.
    virtual Result<void> register_shortcut(const Shortcut&) = 0;
    virtual Result<void> unregister_all() = 0;
    virtual std::vector<Shortcut> registered() const = 0;
};

std::unique_ptr<ClipboardPlugin> make_clipboard_plugin();
std::unique_ptr<GlobalShortcutPlugin> make_global_shortcut_plugin(GlobalShortcutPlugin::Handler handler);

// ---------------------------------------------------------------------------------------------
// Application

using SetupHook = std::function<Result<void>(App&)>;
using WindowEventHandler = std::function<void(Window&, const WindowEvent&)>;
using RunEventHandler = std::function<void(App&, const RunEvent&)>;
// The system asks the program to end: a signal (see hold_end_signals), or the desktop's session manager
// at a logout or shutdown (see AppBuilder::on_end_request).
struct EndRequest {
    enum class Cause { Signal, SessionEnd };
    Cause cause;
    int signal = 0;  // Signal: SIGTERM, SIGINT or SIGHUP
};
using EndRequestHandler = std::function<void(App&, const EndRequest&)>;

// The signals by which the system or the user asks the program to end: SIGTERM (a logout, a shutdown),
// SIGINT (Ctrl+C in a terminal) and SIGHUP (the terminal closed). From this call on they no longer end the
// process where it stands: they wait until the application's loop takes them (AppBuilder::on_end_request),
// so that the program ends as its own quit does, its pages leaving first. The web engine's processes,
// which the same signal reaches when it is sent to the whole session or process group, inherit this and
// so keep their pages until those have left. Call it first thing in the program, before any thread
// starts (every thread must hold them). Programs the framework starts for others (a browser) do not
// inherit it.
void hold_end_signals();

class App {
public:
    virtual ~App() = default;

    virtual const Context& context() const = 0;
    virtual Window* window(std::string_view label) = 0;  // nullptr when there is none
    virtual rt::Runtime& runtime() = 0;

    // Any thread: runs fn on the main thread, later. Work posted after the application ended is dropped
    // (fn is destroyed without running). To await a result from a task: shell/main_thread.h.
    virtual void post(std::function<void(App&)> fn) = 0;

    // The primary monitor (else the first one); none without a display.
    virtual std::optional<Monitor> primary_monitor() = 0;
    // Every monitor of the display, in the display's order.
    virtual std::vector<Monitor> available_monitors() = 0;

    // Sends an event to the pages that listen to it, in every window (the page's `listen`). Main thread.
    virtual void emit(const std::string& event, const Json& payload) = 0;

    // Delivers an event of the program to the page of that window, when the page listens to it
    // ("event:listen"); nothing when there is no such window.
    virtual void emit_to(std::string_view window, const std::string& event, const Json& payload) = 0;

    // Asks the run loop to end with this code (ExitRequested, then Exit, then run returns).
    virtual void exit(int code) = 0;
    // Cleans up and starts the program again with the same arguments; this process ends without the Exit
    // run event. Main thread. Outside a page's call this never returns. Inside one (a command of the
    // page) it returns, and the restart follows as soon as the command handler has returned: until then
    // WebKit holds the page, and with it the processes that write the page's storage as they end. That
    // call is never answered, nor is any other from then on.
    virtual void restart() = 0;

    virtual std::optional<std::vector<unsigned char>> default_window_icon() const = 0;
    virtual Result<void> build_tray(TrayIconConfig config) = 0;

    virtual ClipboardPlugin* clipboard() = 0;             // nullptr when not registered
    virtual GlobalShortcutPlugin* global_shortcut() = 0;  // nullptr when not registered

    // Folders: $XDG_CONFIG_HOME/<identifier>, $XDG_DATA_HOME/<identifier>.
    virtual Result<std::string> app_config_dir() const = 0;
    virtual Result<std::string> app_local_data_dir() const = 0;

    // Runs the event loop until exit; returns the exit code. Main thread.
    virtual int run(RunEventHandler on_run_event) = 0;
};

class AppBuilder {
public:
    AppBuilder();
    ~AppBuilder();
    AppBuilder(AppBuilder&&) noexcept;
    AppBuilder& plugin(std::unique_ptr<Plugin> p);
    AppBuilder& invoke_handler(InvokeHandler h);
    AppBuilder& setup(SetupHook h);
    AppBuilder& on_window_event(WindowEventHandler h);
    // What must reach the disk before the process ends. Runs once when the application ends (its run
    // loop's exit, or a restart), on the main thread after its windows are gone, just before the shutdown
    // hook; or, when the display closes under the program, on a thread of the framework's, which then
    // ends the process with code 0 (the main thread cannot go on without the display; nothing else of
    // the application runs: no shutdown hook, no end request). Thread-safe work only, no window, no page.
    AppBuilder& on_finish(std::function<void()> h);
    // Runs once on the main thread when the application ends (its run loop's exit, or a restart before
    // the program starts again), after its windows are gone: no page sends anything any more.
    AppBuilder& on_shutdown(std::function<void()> h);
    // Runs on the main thread when the system asks the program to end; once the program is ending, later
    // requests change nothing. Without a handler the application exits with code 0. The requests:
    // - an ending signal (see hold_end_signals);
    // - the session manager's end of the session (a logout, a shutdown): the application registers with
    //   the desktop's session manager on the session bus (GNOME's and those that keep its interface:
    //   MATE, Cinnamon; XFCE's), as GTK applications do, and tells it the session may end only once the
    //   application has ended (its shutdown hook returned).
    // The display closing under the program is no request: the program ends at once (on_finish).
    AppBuilder& on_end_request(EndRequestHandler h);
    // Web-view data (local storage) and cache folders; default: under the identifier's folders.
    AppBuilder& data_dirs(std::string data_dir, std::string cache_dir);
    // Creates the windows from the context and calls the setup hook once the loop runs.
    // Fails when the display cannot be opened or the context is unusable.
    Result<std::unique_ptr<App>> build(Context ctx);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace shell
