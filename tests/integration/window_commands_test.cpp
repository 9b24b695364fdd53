// The window commands against the real X server: the paste keystroke typed into another X client (and
// never into ourselves), the window's opacity as the X server holds it, the pointer position, the page
// calling the commands through the web view, and a restart that keeps the page's storage.
#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool, ...) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>

#include "app/dispatcher.h"
#include "harness.h"
#include "host/host.h"
#include "platform/desktop.h"
#include "runtime/log.h"
#include "storage/database.h"
#include "storage/opening.h"
#include "window/commands.h"
#include "x_helpers.h"

extern char** environ;

namespace {

using shell::Json;
using namespace std::chrono_literals;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file_whole(const std::string& path, const std::string& text) {
    std::ofstream(path + ".tmp", std::ios::binary) << text;
    std::filesystem::rename(path + ".tmp", path);
}

// ---------------------------------------------------------------------------------------------
// The paste target: another process with a GTK window holding one text entry. This test binary starts
// itself again with kPasteTargetVar naming a file; that process becomes the target before main() runs,
// writes its X window id to <file>.xid and the entry's text to <file> on every change.

constexpr const char* kPasteTargetVar = "PLENORA_TEST_PASTE_TARGET";
// The target never outlives a test that crashed before killing it.
constexpr guint kPasteTargetLifeSeconds = 60;

[[noreturn]] void run_paste_target(const std::string& out) {
    if (!gtk_init_check(nullptr, nullptr)) _exit(2);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "paste target");
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 60);
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    static std::string path;
    path = out;
    g_signal_connect(entry, "changed", G_CALLBACK(+[](GtkEditable* e, gpointer) {
                         write_file_whole(path, gtk_entry_get_text(GTK_ENTRY(e)));
                     }),
                     nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                         write_file_whole(path + ".xid",
                                          std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(w))));
                         return FALSE;
                     }),
                     nullptr);
    g_timeout_add_seconds(
        kPasteTargetLifeSeconds, +[](gpointer) -> gboolean { _exit(3); }, nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    _exit(0);
}

const bool paste_target_hook = [] {
    if (const char* out = std::getenv(kPasteTargetVar)) run_paste_target(out);
    return false;
}();

// The test's own view of the X server.
class XView {
public:
    XView() : dpy_(XOpenDisplay(nullptr)) {}
    ~XView() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    bool ok() const { return dpy_ != nullptr; }
    bool clipboard_owned() { return XGetSelectionOwner(dpy_, XInternAtom(dpy_, "CLIPBOARD", False)) != None; }
    // _NET_WM_WINDOW_OPACITY (32-bit cardinal, 0xffffffff = opaque); none when the window has none.
    std::optional<unsigned long> opacity_property(unsigned long window) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(dpy_, window, XInternAtom(dpy_, "_NET_WM_WINDOW_OPACITY", False), 0, 1, False,
                           XA_CARDINAL, &type, &format, &count, &remaining, &data);
        std::optional<unsigned long> v;
        if (type == XA_CARDINAL && format == 32 && count == 1) v = reinterpret_cast<unsigned long*>(data)[0];
        if (data) XFree(data);
        return v;
    }

private:
    ::Display* dpy_;
};

// The property on the 8-bit alpha scale (0xffffffff / 255 = 0x01010101 per step); no property = opaque.
int alpha_of(std::optional<unsigned long> property) {
    if (!property) return 255;
    return static_cast<int>(std::lround(static_cast<double>(*property) / 0x01010101));
}

bool activate(unsigned long window) {
    auto r = support::run({"xdotool", "windowactivate", "--sync", std::to_string(window)});
    return r.code == 0 && support::pump_until([&] { return platform::foreground_window() == window; });
}

// The Host of these tests: the shared X application, with folders of its own.
host::Host& x_host() {
    static support::TempDir dir;
    static host::Host host(xtest::x_app(), host::Folders::inside(dir.path()));
    return host;
}

host::CommandResult call_sync(host::SyncCommand command, const char* name, Json args = {}) {
    return command(host::Call{x_host(), name, args.is_null() ? Json::object() : args, "main"});
}

// ---------------------------------------------------------------------------------------------

TEST(SendCtrlV, PastesTheClipboardIntoTheApplicationInFrontExactlyOnce) {
    ASSERT_TRUE(xtest::ensure_gtk());
    XView x;
    ASSERT_TRUE(x.ok());
    support::TempDir dir;
    const std::string text = "模板 paste ✓ 42";
    std::ofstream(dir.path() + "/clip", std::ios::binary) << text;
    support::Process xclip({"xclip", "-quiet", "-selection", "clipboard", "-i"},
                           {.stdin_file = dir.path() + "/clip"});
    ASSERT_GT(xclip.pid(), 0);
    ASSERT_TRUE(support::pump_until([&] { return x.clipboard_owned(); }));

    const std::string out = dir.path() + "/entry";
    support::Process target({"/proc/self/exe"}, {.env = {std::string(kPasteTargetVar) + "=" + out}});
    ASSERT_TRUE(support::pump_until([&] { return std::filesystem::exists(out + ".xid"); }));
    const unsigned long target_window = std::stoul(read_file(out + ".xid"));
    ASSERT_TRUE(activate(target_window));
    EXPECT_EQ(platform::window_process_id(target_window), static_cast<std::uint32_t>(target.pid()));

    auto r = call_sync(window::send_ctrl_v, "send_ctrl_v");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), Json(true));
    EXPECT_TRUE(support::pump_until([&] { return read_file(out) == text; })) << read_file(out);
    // One Ctrl+V, not two: the text stays as it is.
    support::pump_for(300ms);
    EXPECT_EQ(read_file(out), text);
}

TEST(SendCtrlV, TypesNothingWhenOurOwnWindowIsInFront) {
    ASSERT_TRUE(xtest::ensure_gtk());
    XView x;
    ASSERT_TRUE(x.ok());
    ASSERT_TRUE(xtest::x_app().clipboard()->write_text("must not arrive"));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    gtk_widget_show_all(window);
    ASSERT_TRUE(support::pump_until([&] { return gtk_widget_get_mapped(window); }));
    ASSERT_TRUE(activate(gdk_x11_window_get_xid(gtk_widget_get_window(window))));
    gtk_widget_grab_focus(entry);

    auto r = call_sync(window::send_ctrl_v, "send_ctrl_v");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), Json(false));
    support::pump_for(300ms);
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "");
    gtk_widget_destroy(window);
}

TEST(WindowOpacity, SetsTheWindowsAlphaAndRefusesValuesOutOfRange) {
    auto f = harness::build_fixture_app(harness::fixture_context("index.html?t=idle"));
    ASSERT_TRUE(f) << f.error();
    shell::App& app = *f.value().app;
    // Asked before the window exists on the X server: applied once it is realised.
    ASSERT_TRUE(window::apply_window_opacity(app, "main", 0.5).ok());
    f.value().wait_for_report();
    XView x;
    ASSERT_TRUE(x.ok());
    const unsigned long xid = app.window("main")->native_handle();
    ASSERT_NE(xid, 0u);
    EXPECT_TRUE(support::pump_until([&] { return alpha_of(x.opacity_property(xid)) == 128; }));

    struct Accepted {
        double opacity;
        int alpha;
    };
    for (auto [opacity, alpha] :
         {Accepted{0.1, 26}, Accepted{0.3, 77}, Accepted{1.0, 255}, Accepted{0.1, 26}}) {
        SCOPED_TRACE(opacity);
        auto r = window::apply_window_opacity(app, "main", opacity);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.value(), Json(nullptr));
        EXPECT_TRUE(support::pump_until([&] { return alpha_of(x.opacity_property(xid)) == alpha; }))
            << alpha_of(x.opacity_property(xid));
    }

    struct Refused {
        double opacity;
        const char* shown;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (auto [opacity, shown] :
         {Refused{0.05, "0.05"}, Refused{1.5, "1.5"}, Refused{2, "2"}, Refused{0.09999, "0.09999"},
          Refused{1.0000001, "1.0000001"}, Refused{nan, "NaN"}}) {
        SCOPED_TRACE(shown);
        auto r = window::apply_window_opacity(app, "main", opacity);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), std::string("窗口透明度必须在 0.1~1.0 之间（收到 ") + shown + "）");
    }
    // Nothing was changed by the refusals.
    support::pump_for(100ms);
    EXPECT_EQ(alpha_of(x.opacity_property(xid)), 26);

    auto missing = window::apply_window_opacity(app, "ghost", 0.5);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "获取窗口句柄失败: window ghost not found");
}

TEST(WindowOpacity, AlphaIsRoundedHalfAwayFromZero) {
    for (auto [opacity, alpha] :
         {std::pair{0.1, 26}, {0.3, 77}, {0.5, 128}, {1.0, 255}, {0.0, 0}, {2.0, 255}}) {
        EXPECT_EQ(window::opacity_alpha(opacity), alpha) << opacity;
    }
}

TEST(CursorPosition, ReportsThePointerXFirst) {
    ASSERT_TRUE(xtest::ensure_gtk());
    ASSERT_EQ(support::run({"xdotool", "mousemove", "123", "45"}).code, 0);
    auto r = call_sync(window::get_cursor_position, "get_cursor_position");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), Json::array({123, 45}));
}

// ---------------------------------------------------------------------------------------------
// Through the page: the fixture page commands.html calls the program's command table.

TEST(WindowCommandsFromThePage, AreAnsweredThroughTheCommandTable) {
    ASSERT_EQ(support::run({"xdotool", "mousemove", "7", "9"}).code, 0);
    auto f = harness::build_program_app("commands.html?t=window");
    ASSERT_TRUE(f.app);
    Json r = f.wait_for_report();

    const std::string text_arg = r["opacityAsText"].value("err", "");
    EXPECT_TRUE(text_arg.starts_with("invalid args `opacity` for command `set_window_opacity`: ")) << r;
    EXPECT_EQ(r["opacityMissing"],
              (Json{{"err",
                     "invalid args `opacity` for command `set_window_opacity`: command set_window_opacity "
                     "missing required key opacity"}}));
    EXPECT_EQ(r["opacityTooLow"], (Json{{"err", "窗口透明度必须在 0.1~1.0 之间（收到 0.05）"}}));
    EXPECT_EQ(r["opacityHalf"], (Json{{"ok", nullptr}}));
    EXPECT_EQ(r["cursor"], (Json{{"ok", {7, 9}}}));
    EXPECT_EQ(r["caseDiffers"], (Json{{"err", "Command Send_Ctrl_V not found"}}));

    XView x;
    ASSERT_TRUE(x.ok());
    const unsigned long xid = f.app->window("main")->native_handle();
    EXPECT_TRUE(support::pump_until([&] { return alpha_of(x.opacity_property(xid)) == 128; }));
}

// ---------------------------------------------------------------------------------------------
// restart_app: the page stores a value and restarts in the same turn. The new process (the same executable
// with the same arguments, so it lands in this test binary again) finds the value on disk, and the old one
// started it only after WebKit's processes had ended (they write the page's storage as they end): the
// framework logs a warning when it gives up waiting for them. The same holds for the host's store of the
// page's storage, which also gets what the page writes as it is left for the restart.

std::string storage_bytes(const std::string& data_dir) {
    std::string all;
    for (const char* suffix : {"", "-wal"}) {
        all += read_file(data_dir + "/localstorage/plenora_localhost_0.localstorage" + suffix);
    }
    return all;
}

std::string utf16le(const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += {c, '\0'};
    return out;
}

constexpr const char* kRestartDirVar = "PLENORA_TEST_RESTART_APP_DIR";
constexpr const char* kRestartedVar = "PLENORA_TEST_RESTART_APP_DONE";
constexpr const char* kProbe = "restart-probe-5c1d";

// The restarted process: reports whether the value is on disk before anything else runs.
const bool restarted_hook = [] {
    if (std::getenv(kRestartedVar)) {
        const std::string dir = std::getenv(kRestartDirVar);
        bool found = storage_bytes(dir + "/webview").find(utf16le(kProbe)) != std::string::npos;
        try {
            storage::Connection db(dir + "/webview-host/data/" + storage::kDatabaseName,
                                   storage::Access::ReadOnly);
            const storage::Items items = db.read_items();
            found = found && items.count("pn-restart-probe") && items.at("pn-restart-probe") == kProbe &&
                    items.count("pn-left") && items.at("pn-left") == kProbe;
        } catch (const storage::DbError&) {
            found = false;
        }
        write_file_whole(dir + "/after", found ? "stored" : "missing");
        _exit(0);
    }
    return false;
}();

void store_and_restart(const std::string& dir) {
    setenv(kRestartedVar, "1", 1);
    rt::set_log_sink([dir](rt::LogLevel, std::string_view line) {
        std::ofstream(dir + "/log", std::ios::app) << line << "\n";
    });
    auto f = harness::build_program_app(std::string("commands.html?t=restart&value=") + kProbe,
                                        {.data_dir = dir + "/webview", .page_storage = true});
    if (!f.app) _exit(10);
    f.wait_for_report();  // returns only if the restart did not happen
    _exit(11);
}

TEST(RestartApp, StartsAgainOnlyAfterWebKitWroteThePagesStorage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::optional<support::TempDir> dir;
    if (!std::getenv(kRestartDirVar)) {
        dir.emplace();
        setenv(kRestartDirVar, dir->path().c_str(), 1);
    }
    const std::string path = std::getenv(kRestartDirVar);
    EXPECT_EXIT(store_and_restart(path), testing::ExitedWithCode(0), "");
    unsetenv(kRestartDirVar);
    ASSERT_TRUE(support::pump_until([&] { return std::filesystem::exists(path + "/after"); }));
    EXPECT_EQ(read_file(path + "/after"), "stored");
    EXPECT_EQ(read_file(path + "/log"), "");  // e.g. "WebKit's processes did not end in time"
}

}  // namespace
