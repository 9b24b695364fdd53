// The real program's global hotkey, pressed with xdotool as a user would: it hides and shows the window,
// also with Caps Lock or Num Lock on; held down it acts once; taken by another application at start it
// is logged; a saved hotkey names the key of the keyboard's current layout.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/desktop.h"
#include "support/files.h"

// Last: Xlib's macros (None, Bool) clash with the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using namespace e2e;

// Whether some client holds the key combination: a grab of our own is refused then. When it is free the
// grab is given back at once.
bool taken(::Display* dpy, KeySym sym, unsigned modifiers) {
    static bool refused;
    refused = false;
    auto old = XSetErrorHandler([](::Display*, XErrorEvent* e) {
        if (e->error_code == BadAccess) refused = true;
        return 0;
    });
    const KeyCode key = XKeysymToKeycode(dpy, sym);
    XGrabKey(dpy, key, modifiers, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync);
    XSync(dpy, False);
    if (!refused) XUngrabKey(dpy, key, modifiers, DefaultRootWindow(dpy));
    XSync(dpy, False);
    XSetErrorHandler(old);
    return refused;
}

constexpr unsigned kCtrlAlt = ControlMask | Mod1Mask;

// The program registers its hotkey once the tray is up; a press before that would go unheard.
void await_hotkey(Session& s, KeySym sym = XK_v) {
    ASSERT_TRUE(pump_until([&] { return taken(s.x.raw(), sym, kCtrlAlt); }))
        << "the hotkey was never registered";
}

// The program started on the runner's desktop, its page painted and its hotkey registered.
void start(Session& s) {
    await_page(s, kLightPage);
    if (testing::Test::HasFatalFailure()) return;
    await_hotkey(s);
}

bool press_and_see(Session& s, const std::string& keys, bool viewable) {
    run({"xdotool", "key", keys});
    return pump_until([&] { return s.x.is_viewable(s.main) == viewable; });
}

TEST(RealHotkey, CtrlAltVHidesAndShowsTheWindowAlsoWithCapsLockOrNumLockOn) {
    Session s;
    start(s);
    if (HasFatalFailure()) return;

    for (const char* lock : {"", "Caps_Lock", "Num_Lock"}) {
        SCOPED_TRACE(lock);
        if (*lock) run({"xdotool", "key", lock});  // on
        EXPECT_TRUE(press_and_see(s, "ctrl+alt+v", false)) << "the hotkey did not hide the window";
        EXPECT_TRUE(press_and_see(s, "ctrl+alt+v", true)) << "the hotkey did not show the window";
        EXPECT_TRUE(pump_until([&] { return s.x.active_window() == s.main; })) << "shown without the focus";
        if (*lock) run({"xdotool", "key", lock});  // off again
    }
}

TEST(RealHotkey, HoldingTheKeysDownTogglesOnce) {
    Session s;
    start(s);
    if (HasFatalFailure()) return;

    ::Display* dpy = s.x.raw();
    XSelectInput(dpy, s.main, StructureNotifyMask);
    XSync(dpy, False);  // selected before the keys go
    // Held for 1.5 s, well past the server's auto-repeat delay (660 ms): the key repeats meanwhile.
    run({"xdotool", "keydown", "ctrl+alt+v", "sleep", "1.5", "keyup", "v", "keyup", "ctrl+alt"});
    ASSERT_TRUE(pump_until([&] { return !s.x.is_viewable(s.main); }));
    // One press more: the program handles the keys in order, so once this shows the window, every
    // repeat of the held key has been handled.
    ASSERT_TRUE(press_and_see(s, "ctrl+alt+v", true));
    int unmaps = 0, maps = 0;
    XEvent e;
    while (XCheckWindowEvent(dpy, s.main, StructureNotifyMask, &e)) {
        unmaps += e.type == UnmapNotify;
        maps += e.type == MapNotify;
    }
    EXPECT_EQ(unmaps, 1);
    EXPECT_EQ(maps, 1);
}

TEST(RealHotkey, ACombinationAnotherApplicationHoldsAtStartIsLoggedAndTheProgramRunsWithoutIt) {
    XSession other;  // another application, holding Ctrl+Alt+V before the program starts
    ASSERT_FALSE(taken(other.raw(), XK_v, kCtrlAlt));
    XGrabKey(other.raw(), XKeysymToKeycode(other.raw(), XK_v), kCtrlAlt, DefaultRootWindow(other.raw()),
             False, GrabModeAsync, GrabModeAsync);
    XSync(other.raw(), False);

    Session s;
    await_page(s, kLightPage);
    if (HasFatalFailure()) return;
    std::string log;
    EXPECT_TRUE(pump_until([&] { return (log = read_log(s.app)).find("[警告]") != std::string::npos; }));
    // The warnings only (the information lines of other subsystems may come between them).
    std::string warnings;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("[WARN]")) warnings += line + "\n";
    }
    EXPECT_EQ(warnings,
              "[WARN] [warn] 未配置窗口图标，托盘将使用系统默认图标\n"
              "[WARN] [警告] 全局快捷键注册失败: Ctrl+Alt+V is already in use by another application\n");
    EXPECT_TRUE(s.app.running());
}

// The hotkey field of the settings dialog, given the keyboard focus the way a keyboard user would: Tab
// from the dialog until the field has it (which also scrolls it into view).
void focus_hotkey_field(Session& s) {
    click_element(s, "[data-action=settings]");
    await_element(s, "[data-setting=hotkey]");
    for (int i = 0; i < 20; ++i) {
        if (s.app.element_rect("[data-setting=hotkey]:focus")) return;
        run({"xdotool", "key", "Tab"});
        pump_until([&] { return s.app.element_rect("[data-setting=hotkey]:focus").has_value(); }, 1s);
    }
    FAIL() << "the hotkey field never had the focus";
}

// The Windows (logo) key in a captured combination: saved as "Super" beside Ctrl, and grabbed with the
// X modifier of the Super keys, never as the Ctrl+Q that another application would lose; the next start
// registers it so from hotkey.json.
TEST(RealHotkey, CtrlSuperQPressedInTheSettingsFieldIsSavedAndGrabbedWithSuper) {
    Profile profile;
    const auto file = std::filesystem::path(profile.path()) / ".config/com.zorvane.template/hotkey.json";
    auto grabbed_as_pressed = [](Session& s) {
        ::Display* dpy = s.x.raw();
        EXPECT_TRUE(pump_until([&] { return taken(dpy, XK_q, ControlMask | Mod4Mask); }))
            << "Ctrl+Super+Q is not grabbed";
        EXPECT_FALSE(taken(dpy, XK_q, ControlMask)) << "Ctrl+Q is taken from every application";
        EXPECT_FALSE(taken(dpy, XK_v, kCtrlAlt)) << "Ctrl+Alt+V is still grabbed";
        EXPECT_TRUE(press_and_see(s, "ctrl+super+q", false)) << "the hotkey did not hide the window";
        EXPECT_TRUE(press_and_see(s, "ctrl+super+q", true)) << "the hotkey did not show the window";
    };
    {
        Session s(profile.path());
        start(s);
        if (HasFatalFailure()) return;
        focus_hotkey_field(s);
        if (HasFatalFailure()) return;
        run({"xdotool", "key", "ctrl+super+q"});
        std::string saved;
        EXPECT_TRUE(pump_until([&] { return !(saved = support::slurp(file)).empty(); })) << "nothing saved";
        EXPECT_EQ(saved, R"({"modifiers":["Control","Super"],"key":"KeyQ"})");
        grabbed_as_pressed(s);
        quit_from_tray(s);
    }
    Session again(profile.path());
    await_page(again, kLightPage);
    if (HasFatalFailure()) return;
    grabbed_as_pressed(again);
}

// On a display of its own (the keyboard layout is changed there): French AZERTY, whose Q key is where the
// US layout has A. A hotkey saved as KeyQ is the key that types q.
TEST(RealHotkey, ASavedHotkeyIsTheKeyOfTheKeyboardsCurrentLayout) {
    BareDisplay display(BareDisplay::Two);  // an X server whose keyboard layout can be changed
    ASSERT_TRUE(display.ready()) << "no X server of our own";
    ASSERT_EQ(run({"setxkbmap", "-layout", "fr"}).code, 0);
    Profile profile;
    const auto config = std::filesystem::path(profile.path()) / ".config/com.zorvane.template";
    std::filesystem::create_directories(config);
    std::filesystem::permissions(config, std::filesystem::perms::owner_all);
    std::ofstream(config / "hotkey.json") << R"({"modifiers":["Control","Alt"],"key":"KeyQ"})";
    std::filesystem::permissions(config / "hotkey.json",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    Session s(profile.path());
    await_window(s, kLightPage);
    if (HasFatalFailure()) return;
    ASSERT_NE(XKeysymToKeycode(s.x.raw(), XK_q), 24) << "the layout did not change";  // 24: the US Q key
    await_hotkey(s, XK_q);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(press_and_see(s, "ctrl+alt+q", false)) << "the key that types q did not hide the window";
    EXPECT_TRUE(press_and_see(s, "ctrl+alt+q", true));
}

}  // namespace
