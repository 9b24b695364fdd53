// The hotkey's saved form and the commands' paths that need no key grab: the parser, the display text,
// reading hotkey.json, and the refusals that come before the registered combination is touched.
#include "hotkey/hotkey.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "host/host.h"
#include "hotkey/commands.h"
#include "temp_root.h"

namespace {

using shell::Shortcut;
constexpr unsigned kCtrl = Shortcut::Ctrl, kAlt = Shortcut::Alt, kShift = Shortcut::Shift,
                   kSuper = Shortcut::Super;

struct ParseCase {
    const char* text;
    std::optional<Shortcut> expected;
};

TEST(HotkeyConfig, ParsesTheSavedText) {
    const ParseCase cases[] = {
        {R"({"modifiers":["Control","Alt"],"key":"KeyV"})", Shortcut{kCtrl | kAlt, "KeyV"}},
        {"{\"modifiers\":[\"Control\",\"Alt\"],\"key\":\"KeyQ\"}\n", Shortcut{kCtrl | kAlt, "KeyQ"}},
        {R"( {"key":"F12","modifiers":["Super","Shift","Shift"]} )", Shortcut{kSuper | kShift, "F12"}},
        {R"({"modifiers":["Control","Meta"],"key":"KeyA"})", Shortcut{kCtrl, "KeyA"}},  // others skipped
        {R"({"modifiers":["control"],"key":"Digit0"})", Shortcut{0, "Digit0"}},         // case counts
        {R"({"modifiers":null,"key":"KeyV"})", Shortcut{0, "KeyV"}},  // not an array: no modifiers
        {R"({"modifiers":"Alt","key":"Space"})", Shortcut{0, "Space"}},
        {R"({"modifiers":{},"key":"Enter"})", Shortcut{0, "Enter"}},
        {R"({"modifiers":["Alt"],"key":"Escape","extra":1})", Shortcut{kAlt, "Escape"}},
        {R"({"modifiers":["Alt",5],"key":"KeyA"})", std::nullopt},  // a modifier that is no text
        {R"({"key":"KeyA"})", std::nullopt},                        // no modifiers member
        {R"({"modifiers":["Alt"],"key":"keya"})", std::nullopt},
        {R"({"modifiers":["Alt"],"key":"Tab"})", std::nullopt},
        {R"({"modifiers":["Alt"],"key":"F13"})", std::nullopt},
        {R"({"modifiers":["Alt"],"key":"F0"})", std::nullopt},
        {R"({"modifiers":["Alt"],"key":"KeyAB"})", std::nullopt},
        {R"({"modifiers":["Alt"],"key":7})", std::nullopt},
        {R"({"modifiers":["Alt"]})", std::nullopt},
        {R"(["KeyV"])", std::nullopt},
        {R"("KeyV")", std::nullopt},
        {"not json", std::nullopt},
        {R"({"modifiers":["Alt"],"key":"KeyV"} trailing)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(hotkey::parse_hotkey_json(c.text), c.expected) << c.text;
    EXPECT_EQ(hotkey::parse_hotkey_json(hotkey::kDefaultHotkeyJson), hotkey::default_hotkey());
    EXPECT_EQ(hotkey::kDefaultHotkeyJson.size(), 44u);
}

TEST(HotkeyConfig, AcceptsExactlyTheFiftyOneKeys) {
    int accepted = 0;
    for (char c = 0x20; c < 0x7f; ++c) {
        for (std::string prefix : {"Key", "Digit", "F", "F1", ""})
            accepted += hotkey::is_hotkey_key(prefix + c);
    }
    for (const char* name : {"Space", "Enter", "Escape"}) accepted += hotkey::is_hotkey_key(name);
    // F1..F9 once through "F", F10..F12 through "F1"; "F1" + '0'..'2' and nothing longer.
    EXPECT_EQ(accepted, 51);
    for (const char* name : {"", "Key", "Digit", "F", "F13", "F01", "Spacebar", "Return", "Esc", "KeyV "})
        EXPECT_FALSE(hotkey::is_hotkey_key(name)) << name;
}

TEST(HotkeyConfig, DisplayTextHasItsOwnModifierOrder) {
    const std::pair<Shortcut, const char*> cases[] = {
        {{kCtrl | kAlt, "KeyV"}, "Ctrl+Alt+V"},
        {{kShift, "Digit1"}, "Shift+1"},
        {{kAlt, "F5"}, "Alt+F5"},
        {{kCtrl, "Space"}, "Ctrl+Space"},
        {{0, "KeyV"}, "V"},
        {{kShift | kCtrl, "KeyA"}, "Ctrl+Shift+A"},
        {{kSuper | kShift | kAlt | kCtrl, "Enter"}, "Ctrl+Alt+Shift+Win+Enter"},
        {{kCtrl | kShift, "Digit5"}, "Ctrl+Shift+5"},
    };
    for (const auto& [shortcut, text] : cases) EXPECT_EQ(hotkey::hotkey_display_text(shortcut), text) << text;
    // The page's order of modifiers does not change the display.
    auto parsed = hotkey::parse_hotkey_json(R"({"modifiers":["Shift","Control"],"key":"KeyA"})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(hotkey::hotkey_display_text(*parsed), "Ctrl+Shift+A");
}

// The commands on a Host without an application: a step that reached for the key grab would throw.
class HotkeyFile : public ::testing::Test {
protected:
    host::CommandResult call(host::Host& h, host::SyncCommand command,
                             host::Json args = host::Json::object()) {
        return command(host::Call{h, "cmd", std::move(args), "main"});
    }
    std::filesystem::path file() const { return root_.path() / "config" / "hotkey.json"; }

    test::TempRoot root_;
    rt::Runtime runtime_{1, 1};
    host::Host host_{runtime_, host::Folders::inside(root_.path())};
};

TEST_F(HotkeyFile, GetAnswersTheSavedTextAsItIsOrTheDefault) {
    EXPECT_EQ(call(host_, hotkey::get_global_hotkey).value(), hotkey::kDefaultHotkeyJson);  // no file

    for (const char* saved :
         {"{\"modifiers\":[\"Control\",\"Alt\"],\"key\":\"KeyQ\"}\n", "not json at all"}) {
        ASSERT_TRUE(host_.config_files().write("hotkey.json", saved).ok());
        EXPECT_EQ(call(host_, hotkey::get_global_hotkey).value(), saved);
    }
    ASSERT_TRUE(host_.config_files().write("hotkey.json", "").ok());
    EXPECT_EQ(call(host_, hotkey::get_global_hotkey).value(), hotkey::kDefaultHotkeyJson);
    // Group-writable, as an editor under umask 002 leaves it, in the program's own 0700 folder: read.
    const std::string alt_x = R"({"modifiers":["Alt"],"key":"KeyX"})";
    ASSERT_TRUE(host_.config_files().write("hotkey.json", alt_x).ok());
    namespace fs = std::filesystem;
    fs::permissions(file(), fs::perms::group_write | fs::perms::others_read, fs::perm_options::add);
    EXPECT_EQ(call(host_, hotkey::get_global_hotkey).value(), alt_x);
    // The same file where others may reach it is not trusted.
    fs::permissions(file().parent_path(), fs::perms::group_all, fs::perm_options::add);
    EXPECT_EQ(call(host_, hotkey::get_global_hotkey).value(), hotkey::kDefaultHotkeyJson);
    fs::permissions(file().parent_path(), fs::perms::group_all, fs::perm_options::remove);

    // Far larger, or nested far deeper, than a hotkey ever is: the default, and the page never sees the text.
    for (const std::string& huge : {alt_x + std::string(host::kMaxSettingsFileBytes, ' '),
                                    std::string(100000, '[') + std::string(100000, ']')}) {
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << huge;
        EXPECT_EQ(call(host_, hotkey::get_global_hotkey).value(), hotkey::kDefaultHotkeyJson);
    }
}

TEST_F(HotkeyFile, RefusalsThatComeBeforeTheGrabLeaveEverythingAsItWas) {
    for (const char* bad :
         {"", "{}", R"({"modifiers":[1],"key":"KeyV"})", R"({"modifiers":[],"key":"Tab"})"}) {
        auto r = call(host_, hotkey::register_global_hotkey, {{"shortcut", bad}});
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error(), "无效的快捷键格式");
    }
    EXPECT_FALSE(std::filesystem::exists(file()));

    // Without a configuration folder the command fails with the folder's own text before it touches the
    // registered combination (this Host has no application: reaching for it would throw).
    host::Folders none = host::Folders::inside(root_.path());
    none.config = shell::fail("neither XDG_CONFIG_HOME nor HOME is set");
    host::Host homeless(runtime_, std::move(none));
    auto r = call(homeless, hotkey::register_global_hotkey,
                  {{"shortcut", std::string(hotkey::kDefaultHotkeyJson)}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "neither XDG_CONFIG_HOME nor HOME is set");
    EXPECT_EQ(call(homeless, hotkey::get_global_hotkey).error(), "neither XDG_CONFIG_HOME nor HOME is set");
}

}  // namespace
