// The global hotkey against the real X server: the commands replacing the key grab and saving its text,
// a combination another client holds, the registration at start, and a hotkey saved by the page that
// toggles the window of the next start.
#include "hotkey/hotkey.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "host/host.h"
#include "hotkey/commands.h"
#include "x_helpers.h"

// Last: Xlib's macros (None, Bool, Status) clash with the C++ headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using shell::Json;
using shell::Shortcut;
namespace fs = std::filesystem;

constexpr unsigned kCtrlAlt = Shortcut::Ctrl | Shortcut::Alt;
const std::string kCtrlShift5 = R"({"modifiers":["Control","Shift"],"key":"Digit5"})";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class HotkeyCommands : public ::testing::Test {
protected:
    void SetUp() override {
        if (!xtest::ensure_gtk()) GTEST_SKIP() << "no X display";
        service_ = xtest::x_app().global_shortcut();
        ASSERT_NE(service_, nullptr);
        host_ = std::make_unique<host::Host>(xtest::x_app(), host::Folders::inside(dir_.path()));
        xtest::on_shortcut([this](shell::App&, const Shortcut& s, shell::ShortcutState st) {
            if (st == shell::ShortcutState::Pressed) pressed_.push_back(s.key);
        });
    }
    void TearDown() override {
        xtest::on_shortcut(nullptr);
        if (service_) EXPECT_TRUE(service_->unregister_all().ok());
    }

    host::CommandResult register_hotkey(const std::string& text, host::Host* h = nullptr) {
        return hotkey::register_global_hotkey(
            host::Call{h ? *h : *host_, "register_global_hotkey", Json{{"shortcut", text}}, "main"});
    }
    fs::path saved_file() const { return dir_.path() + "/config/hotkey.json"; }

    // Sends the keys, then the keys of a combination known to be registered, and waits for `expected`
    // presses. X delivers in order: by the time the last one came, whatever the first keys did was seen.
    std::vector<std::string> presses(const std::string& keys, const std::string& registered_keys,
                                     std::size_t expected) {
        pressed_.clear();
        EXPECT_EQ(support::run({"xdotool", "key", keys, registered_keys}).code, 0);
        EXPECT_TRUE(support::pump_until([&] { return pressed_.size() >= expected; }));
        return pressed_;
    }

    shell::GlobalShortcutPlugin* service_ = nullptr;
    std::vector<std::string> pressed_;
    support::TempDir dir_;
    std::unique_ptr<host::Host> host_;
};

TEST_F(HotkeyCommands, ANewHotkeyReplacesTheOldOneAndIsSavedAsTheTextThatCame) {
    ASSERT_EQ(register_hotkey(std::string(hotkey::kDefaultHotkeyJson)).value(), "Ctrl+Alt+V");
    EXPECT_EQ(presses("ctrl+alt+v", "ctrl+alt+v", 2), (std::vector<std::string>{"KeyV", "KeyV"}));

    auto r = register_hotkey(kCtrlShift5);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), "Ctrl+Shift+5");
    EXPECT_EQ(read_file(saved_file()), kCtrlShift5);
    EXPECT_EQ(service_->registered(), (std::vector<Shortcut>{{Shortcut::Ctrl | Shortcut::Shift, "Digit5"}}));
    // The old combination is free again: only the new one is heard.
    EXPECT_EQ(presses("ctrl+alt+v", "ctrl+shift+5", 1), (std::vector<std::string>{"Digit5"}));
}

TEST_F(HotkeyCommands, ACombinationAnotherClientHoldsIsRefusedAndTheOldHotkeyStillWorks) {
    xtest::OtherClient other;
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(other.grab(XK_q, ControlMask | Mod1Mask));
    ASSERT_TRUE(register_hotkey(std::string(hotkey::kDefaultHotkeyJson)).ok());

    auto r = register_hotkey(R"({"modifiers":["Alt","Control"],"key":"KeyQ"})");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "快捷键注册失败: Ctrl+Alt+Q is already in use by another application");
    EXPECT_EQ(read_file(saved_file()), hotkey::kDefaultHotkeyJson);  // unchanged
    EXPECT_EQ(service_->registered(), (std::vector<Shortcut>{hotkey::default_hotkey()}));
    EXPECT_EQ(presses("ctrl+alt+v", "ctrl+alt+v", 2), (std::vector<std::string>{"KeyV", "KeyV"}));
}

TEST_F(HotkeyCommands, AFileThatCannotBeWrittenLeavesTheNewHotkeyRegisteredButNotSaved) {
    support::TempDir root;
    std::ofstream(root.path() + "/config") << "a file where the folder should be";
    host::Host blocked(xtest::x_app(), host::Folders::inside(root.path()));
    auto r = register_hotkey(kCtrlShift5, &blocked);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("保存快捷键配置失败: ")) << r.error();
    EXPECT_EQ(service_->registered(), (std::vector<Shortcut>{{Shortcut::Ctrl | Shortcut::Shift, "Digit5"}}));
}

rt::Task<void> register_at_start(host::Host& h, std::shared_ptr<bool> done) {
    co_await hotkey::hotkey_registration_task(h);
    *done = true;
}

TEST_F(HotkeyCommands, TheStartRegistersTheSavedHotkeyOrCtrlAltV) {
    const std::pair<std::string, Shortcut> cases[] = {
        {"{\"modifiers\":[\"Control\",\"Alt\"],\"key\":\"KeyQ\"}\n",
         {kCtrlAlt, "KeyQ"}},  // blanks around JSON
        {"not json", hotkey::default_hotkey()},
        {"", hotkey::default_hotkey()},
    };
    for (const auto& [saved, expected] : cases) {
        SCOPED_TRACE(saved);
        ASSERT_TRUE(host_->config_files().write("hotkey.json", saved).ok());
        auto done = std::make_shared<bool>(false);
        xtest::x_app().runtime().spawn(register_at_start(*host_, done));
        ASSERT_TRUE(support::pump_until([&] { return *done; }));
        EXPECT_EQ(service_->registered(), (std::vector<Shortcut>{expected}));
        EXPECT_EQ(read_file(saved_file()), saved);  // never written by the start
        ASSERT_TRUE(service_->unregister_all().ok());
    }
}

// The page saves a new hotkey through the command channel; the next start registers it, and it shows and
// hides the window.
TEST(HotkeyFromThePage, ASavedHotkeyTogglesTheWindowAfterTheNextStart) {
    support::TempDir folders;
    {
        auto first = harness::build_program_app("commands.html?t=hotkey", {{}, folders.path(), true});
        ASSERT_TRUE(first.app);
        Json r = first.wait_for_report();
        EXPECT_EQ(r["registered"], (Json{{"ok", "Ctrl+Shift+K"}})) << r;
        EXPECT_EQ(r["saved"], (Json{{"ok", R"({"modifiers":["Control","Shift"],"key":"KeyK"})"}})) << r;
    }  // the program ends: its key grab goes with it

    auto next = harness::build_program_app("index.html?t=idle", {{}, folders.path(), true});
    ASSERT_TRUE(next.app);
    next.wait_for_report();
    shell::App& app = *next.app;
    auto done = std::make_shared<bool>(false);
    app.runtime().spawn(register_at_start(*next.host, done));
    ASSERT_TRUE(support::pump_until([&] { return *done; }));
    EXPECT_EQ(app.global_shortcut()->registered(),
              (std::vector<Shortcut>{{Shortcut::Ctrl | Shortcut::Shift, "KeyK"}}));

    shell::Window* w = app.window("main");
    ASSERT_TRUE(support::pump_until([&] { return w->is_visible().value(); }));
    for (bool visible : {false, true, false}) {
        ASSERT_EQ(support::run({"xdotool", "key", "ctrl+shift+k"}).code, 0);
        EXPECT_TRUE(support::pump_until([&] { return w->is_visible().value() == visible; }))
            << "the hotkey did not " << (visible ? "show" : "hide") << " the window";
    }
}

}  // namespace
