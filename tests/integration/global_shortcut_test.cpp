// The global-shortcut plug-in against the real X server: grabs, key events sent with xdotool (XTest),
// lock keys, a second X client holding a combination, unregistering.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime.h"
#include "shell/main_thread.h"
#include "shell/shell.h"
#include "x_helpers.h"

// Last: the X11 headers define macros (None, Bool, Status) that clash with the C++ headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using shell::Shortcut;
using shell::ShortcutState;

constexpr unsigned kCtrlAlt = Shortcut::Ctrl | Shortcut::Alt;

struct Event {
    std::string key;
    ShortcutState state;
    bool operator==(const Event&) const = default;
};
void PrintTo(const Event& e, std::ostream* os) {
    *os << e.key << (e.state == ShortcutState::Pressed ? " pressed" : " released");
}

class GlobalShortcutTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!xtest::ensure_gtk()) GTEST_SKIP() << "no X display";
        plugin_ = xtest::x_app().global_shortcut();
        ASSERT_NE(plugin_, nullptr);
        xtest::on_shortcut([this](shell::App&, const Shortcut& s, ShortcutState st) {
            events_.push_back({s.key, st});
        });
    }
    void TearDown() override {
        xtest::on_shortcut(nullptr);
        if (plugin_) {
            EXPECT_TRUE(plugin_->unregister_all().ok());
        }
    }

    // Sends the keys (xdotool names) and waits until `count` events have arrived.
    bool press(const std::string& keys, size_t count) {
        if (support::run({"xdotool", "key", keys}).code != 0) return false;
        return support::pump_until([&] { return events_.size() >= count; });
    }

    shell::GlobalShortcutPlugin* plugin_ = nullptr;
    std::vector<Event> events_;
};

TEST(GlobalShortcutPlugin, NamesItselfAndAnswersNoPageOperation) {
    auto plugin = shell::make_global_shortcut_plugin(nullptr);
    EXPECT_EQ(plugin->name(), "global-shortcut");
    EXPECT_TRUE(plugin->operations().empty());
    // Before the application has set it up there is nothing to grab with.
    EXPECT_FALSE(plugin->register_shortcut({kCtrlAlt, "KeyV"}).ok());
}

TEST_F(GlobalShortcutTest, KeystrokeReportsPressedThenReleased) {
    ASSERT_TRUE(plugin_->register_shortcut({kCtrlAlt, "KeyV"}).ok());
    EXPECT_EQ(plugin_->registered(), (std::vector<Shortcut>{{kCtrlAlt, "KeyV"}}));
    ASSERT_TRUE(press("ctrl+alt+v", 2));
    EXPECT_EQ(events_,
              (std::vector<Event>{{"KeyV", ShortcutState::Pressed}, {"KeyV", ShortcutState::Released}}));

    // Other modifiers on the same key are not ours: Ctrl+V alone is not reported.
    ASSERT_TRUE(plugin_->register_shortcut({Shortcut::Alt | Shortcut::Shift, "F5"}).ok());
    ASSERT_TRUE(press("ctrl+v", 2));
    ASSERT_TRUE(press("alt+shift+F5", 4));
    EXPECT_EQ(events_[2], (Event{"F5", ShortcutState::Pressed}));
    EXPECT_EQ(events_.size(), 4u);
}

TEST_F(GlobalShortcutTest, HeldKeyAutoRepeatIsOneKeystroke) {
    ASSERT_TRUE(plugin_->register_shortcut({kCtrlAlt, "KeyV"}).ok());
    ASSERT_TRUE(plugin_->register_shortcut({kCtrlAlt, "KeyW"}).ok());
    // Held for a second: longer than the server's auto-repeat delay (660 ms by default), so repeats come.
    ASSERT_EQ(support::run({"xdotool", "keydown", "ctrl+alt+v", "sleep", "1", "keyup", "v", "keyup",
                            "ctrl+alt", "key", "ctrl+alt+w"})
                  .code,
              0);
    // X delivers in order: once W is released every event of the held V has been seen.
    const Event w_up{"KeyW", ShortcutState::Released};
    ASSERT_TRUE(support::pump_until([&] { return !events_.empty() && events_.back() == w_up; }));
    EXPECT_EQ(events_, (std::vector<Event>{{"KeyV", ShortcutState::Pressed},
                                           {"KeyV", ShortcutState::Released},
                                           {"KeyW", ShortcutState::Pressed},
                                           w_up}));
}

TEST_F(GlobalShortcutTest, StillFiresWithNumLockOrCapsLockOn) {
    ASSERT_TRUE(plugin_->register_shortcut({kCtrlAlt, "KeyV"}).ok());
    for (const char* lock : {"Num_Lock", "Caps_Lock"}) {
        SCOPED_TRACE(lock);
        events_.clear();
        ASSERT_EQ(support::run({"xdotool", "key", lock}).code, 0);  // on
        bool fired = press("ctrl+alt+v", 2);
        ASSERT_EQ(support::run({"xdotool", "key", lock}).code, 0);  // off again
        ASSERT_TRUE(fired);
        EXPECT_EQ(events_,
                  (std::vector<Event>{{"KeyV", ShortcutState::Pressed}, {"KeyV", ShortcutState::Released}}));
    }
}

TEST_F(GlobalShortcutTest, CombinationHeldByAnotherClientIsAlreadyInUseAndLeavesNoGrab) {
    xtest::OtherClient other;
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(other.grab(XK_q, ControlMask | Mod1Mask));

    auto r = plugin_->register_shortcut({kCtrlAlt, "KeyQ"});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("already in use"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("Ctrl+Alt+Q"), std::string::npos) << r.error();
    EXPECT_TRUE(plugin_->registered().empty());
    // The lock variants we had grabbed before the refusal were given back: the other client gets them.
    EXPECT_TRUE(other.grab(XK_q, ControlMask | Mod1Mask | LockMask));
    EXPECT_TRUE(other.grab(XK_q, ControlMask | Mod1Mask | LockMask | Mod2Mask));
}

TEST_F(GlobalShortcutTest, RefusesBadKeysAndSecondRegistration) {
    for (const char* key : {"Tab", "keyv", "F13", "F0", "Digit", "", "KeyAA"}) {
        auto r = plugin_->register_shortcut({kCtrlAlt, key});
        EXPECT_FALSE(r.ok()) << key;
    }
    EXPECT_TRUE(plugin_->registered().empty());

    ASSERT_TRUE(plugin_->register_shortcut({kCtrlAlt, "Digit5"}).ok());
    auto again = plugin_->register_shortcut({kCtrlAlt, "Digit5"});
    ASSERT_FALSE(again.ok());
    EXPECT_NE(again.error().find("already registered"), std::string::npos) << again.error();
    EXPECT_EQ(plugin_->registered().size(), 1u);
}

TEST_F(GlobalShortcutTest, UnregisterAllReleasesEveryGrab) {
    ASSERT_TRUE(plugin_->register_shortcut({kCtrlAlt, "KeyV"}).ok());
    ASSERT_TRUE(plugin_->register_shortcut({Shortcut::Super, "Space"}).ok());
    ASSERT_TRUE(plugin_->unregister_all().ok());
    EXPECT_TRUE(plugin_->registered().empty());

    // Another client can now take the combination, with and without NumLock's modifier.
    {
        xtest::OtherClient other;
        EXPECT_TRUE(other.grab(XK_v, ControlMask | Mod1Mask));
        EXPECT_TRUE(other.grab(XK_v, ControlMask | Mod1Mask | Mod2Mask));
    }
    // And the keystroke reaches us no more: X delivers in order, so the W event proves V came and went.
    ASSERT_TRUE(plugin_->register_shortcut({kCtrlAlt, "KeyW"}).ok());
    ASSERT_EQ(support::run({"xdotool", "key", "ctrl+alt+v"}).code, 0);
    ASSERT_TRUE(press("ctrl+alt+w", 2));
    EXPECT_EQ(events_,
              (std::vector<Event>{{"KeyW", ShortcutState::Pressed}, {"KeyW", ShortcutState::Released}}));
}

rt::Task<void> register_from_task(shell::App& app, Shortcut shortcut,
                                  std::shared_ptr<shell::Result<void>> out,
                                  std::shared_ptr<std::atomic<bool>> finished) {
    *out = co_await shell::call_on_main(
        app, [&shortcut](shell::App& a) { return a.global_shortcut()->register_shortcut(shortcut); });
    *finished = true;
}

TEST_F(GlobalShortcutTest, RegistersFromARuntimeTaskThroughTheMainThread) {
    // Off the main thread the plug-in refuses: the grab belongs to the main thread's X connection.
    shell::Result<void> direct = shell::fail("not run");
    std::thread([&] { direct = plugin_->register_shortcut({kCtrlAlt, "KeyV"}); }).join();
    EXPECT_FALSE(direct.ok());
    EXPECT_TRUE(plugin_->registered().empty());

    auto result = std::make_shared<shell::Result<void>>(shell::fail("not run"));
    auto finished = std::make_shared<std::atomic<bool>>(false);
    shell::App& app = xtest::x_app();
    app.runtime().spawn(register_from_task(app, {kCtrlAlt, "KeyV"}, result, finished));
    ASSERT_TRUE(support::pump_until([&] { return finished->load(); }));
    ASSERT_TRUE(result->ok()) << result->error();
    ASSERT_TRUE(press("ctrl+alt+v", 2));
    EXPECT_EQ(events_[0], (Event{"KeyV", ShortcutState::Pressed}));
}

}  // namespace
