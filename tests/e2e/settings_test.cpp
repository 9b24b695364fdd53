// The settings dialog in the real program, driven with the keyboard as a user without a mouse would:
// a full backup saved through the system's save dialog and restored, in a fresh profile, through the
// system's file chooser; and a language switched in the dialog changing every visible text at once.
//
// Keyboard paths (the page's focus order): from the page's start, Tab six times reaches the title
// bar's settings button (sign-in, minimise, close, search, statistics, settings). The dialog takes the focus
// when it opens; Tab then goes to its close button, then to the selected tab (the arrow keys choose
// another tab), then into the tab's rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/session.h"

// After gtest: Xlib's macros (None, Bool) must not reach its headers.
#include <X11/Xutil.h>

namespace {

using namespace e2e;
using nlohmann::json;

void keys(const std::vector<std::string>& names) {
    std::vector<std::string> argv{"xdotool", "key", "--delay", "150"};
    argv.insert(argv.end(), names.begin(), names.end());
    run(argv);
}

void type_text(const std::string& text) { run({"xdotool", "type", "--delay", "30", text}); }

std::vector<std::string> repeat(const std::string& key, int n) { return std::vector<std::string>(n, key); }

// The pointer away from the window, so that nothing shows a hover state.
void pointer_away() { run({"xdotool", "mousemove", "0", "799"}); }

// Opens the settings dialog from the title bar; the dialog has the focus.
void open_settings() {
    auto k = repeat("Tab", 6);
    k.push_back("Return");
    keys(k);
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// --- backup and restore ----------------------------------------------------------------------------

const json kLibrary = json::array({
    {{"id", 11},
     {"order", 0},
     {"title", "备份模板"},
     {"content", "第一行\n第二行 {{name}}"},
     {"category", "提示词"},
     {"count", 4},
     {"createdAt", 1700000000000},
     {"updatedAt", 1700000001000}},
    {{"id", 12},
     {"title", "Second"},
     {"content", "two"},
     {"category", ""},
     {"count", 0},
     {"createdAt", 1700000002000},
     {"updatedAt", 1700000002000},
     {"order", 1}},
});
const json kHistory = json::array({
    {{"id", 2}, {"content", "copied two"}, {"title", "Second"}, {"time", 1700000005000}, {"pinned", true}},
    {{"id", 1}, {"content", "copied one"}, {"title", "备份模板"}, {"time", 1700000004000}, {"pinned", false}},
});

TEST(RealSettings, ABackupSavedThroughTheSaveDialogIsRestoredInAFreshProfileThroughTheFileChooser) {
    Profile source;
    {
        Session first(source.path());  // the first start makes the page's storage
        await_page(first, kLightPage);
        if (HasFatalFailure()) return;
        quit_from_tray(first);
    }
    ASSERT_TRUE(write_storage(source.path(), {{"plenoras-v1", kLibrary.dump()},
                                              {"pn-clipboard-history", kHistory.dump()},
                                              {"pn-dark", "1"},
                                              {"pn-autopaste", "0"},
                                              {"pn-auto-show-delay", "5"},
                                              {"pn-sort-mode", "custom"},
                                              {"pn-locale", "en-US"}}));
    const std::string file = source.path() + "/saved/backup.json";
    std::filesystem::create_directories(source.path() + "/saved");

    {
        Session s(source.path());
        await_page(s, kDarkPage);
        if (HasFatalFailure()) return;
        open_settings();
        keys({"Tab", "Tab", "Right", "Tab", "Return"});  // the data tab's first row: backup
        auto dialog = other_window(s);
        ASSERT_TRUE(dialog) << "the save dialog did not open";
        EXPECT_EQ(s.x.title(*dialog).rfind("plenora-backup-", 0), 0u) << s.x.title(*dialog);
        keys({"ctrl+a"});
        type_text(file);
        keys({"Return"});
        ASSERT_TRUE(pump_until([&] { return gone(s, *dialog) && json::accept(slurp(file)); }))
            << "no backup was written to " << file;
        quit_from_tray(s);
    }
    json backup = json::parse(slurp(file));
    EXPECT_EQ(backup["version"], "1.0");
    EXPECT_EQ(backup["templates"], kLibrary);
    EXPECT_EQ(backup["clipboardHistory"], kHistory);
    EXPECT_EQ(backup["settings"], (json{{"dark", true},
                                        {"opacity", 1},
                                        {"autoHide", false},
                                        {"autoPaste", false},
                                        {"pinned", true},
                                        {"edgeHide", false},
                                        {"autoShowDelay", 5},
                                        {"sortMode", "custom"},
                                        {"locale", "en-US"}}));

    Profile fresh;
    {
        Session s(fresh.path());
        await_page(s, kLightPage);
        if (HasFatalFailure()) return;
        open_settings();
        keys({"Tab", "Tab", "Right", "Tab", "Tab", "Return"});  // the data tab's second row: restore
        auto chooser = other_window(s);
        ASSERT_TRUE(chooser) << "the file chooser did not open";
        choose_file(s, *chooser, file);
        ASSERT_TRUE(gone(s, *chooser)) << "the file chooser did not take the file";
        // The question whether to overwrite everything: past the tab's last three rows (export, import,
        // WebDAV) to its buttons.
        keys({"Tab", "Tab", "Tab", "Tab", "Tab", "Return"});
        // The settings dialog dims the page: a click on its overlay, in the window's corner, closes it.
        const auto window = s.x.geometry(s.main);
        run({"xdotool", "mousemove", std::to_string(window.x + 3),
             std::to_string(window.y + window.height - 3), "click", "1"});
        const auto spot = drag_spot(s);
        EXPECT_TRUE(pump_until([&] {
            return s.x.pixel(s.main, spot.first - window.x, spot.second - window.y) == kDarkPage;
        })) << "the restored dark theme did not show";
        quit_from_tray(s);
    }
    auto storage = read_storage(fresh.path());
    json library = json::parse(storage["plenoras-v1"]);
    EXPECT_EQ(library, kLibrary);
    EXPECT_EQ(json::parse(storage["pn-clipboard-history"]), kHistory);
    EXPECT_EQ(storage["pn-dark"], "1");
    EXPECT_EQ(storage["pn-autopaste"], "0");
    EXPECT_EQ(storage["pn-auto-show-delay"], "5");
    EXPECT_EQ(storage["pn-sort-mode"], "custom");
    EXPECT_EQ(storage["pn-locale"], "en-US");
}

// --- the language -----------------------------------------------------------------------------------

// The window's pixels, once two looks in a row agree (no transition under way).
std::vector<unsigned long> settled_image(Session& s) {
    auto look = [&] {
        XSync(s.x.raw(), False);
        auto g = s.x.geometry(s.main);
        std::vector<unsigned long> px;
        XImage* img = XGetImage(s.x.raw(), s.main, 0, 0, g.width, g.height, AllPlanes, ZPixmap);
        if (!img) return px;
        px.reserve(static_cast<size_t>(g.width) * g.height);
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x) px.push_back(XGetPixel(img, x, y) & 0xffffff);
        XDestroyImage(img);
        return px;
    };
    std::vector<unsigned long> last = look(), now;
    pump_until([&] {
        std::this_thread::sleep_for(300ms);
        now = look();
        bool same = now == last && !now.empty();
        last = now;
        return same;
    });
    return last;
}

// How many pixels differ clearly (text drawn or not). Anti-aliased edges of a layer drawn again may
// differ by a shade; those are not counted.
size_t difference(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    auto channel = [](unsigned long p, int shift) { return static_cast<int>((p >> shift) & 0xff); };
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        for (int shift : {0, 8, 16}) {
            if (std::abs(channel(a[i], shift) - channel(b[i], shift)) > 32) {
                ++n;
                break;
            }
        }
    }
    return n;
}

const json kRows = json::array({
    {{"id", 1},
     {"title", "Hello"},
     {"content", "Hello there"},
     {"category", "提示词"},
     {"count", 3},
     {"createdAt", 1700000000000},
     {"updatedAt", 1700000000000}},
    {{"id", 2},
     {"title", "Loose"},
     {"content", "no category"},
     {"category", ""},
     {"count", 0},
     {"createdAt", 1700000000000},
     {"updatedAt", 1700000000000}},
});

// A profile that has started once, holding the rows above (and the language given, when one is).
void prepare(Profile& p, const std::string& locale) {
    {
        Session first(p.path());
        await_page(first, kLightPage);
        if (testing::Test::HasFatalFailure()) return;
        quit_from_tray(first);
    }
    std::map<std::string, std::string> entries{
        {"plenoras-v1", kRows.dump()},
        {"pn-categories", R"(["全部","客服话术","代码片段","常用信息","提示词"])"}};
    if (!locale.empty()) entries["pn-locale"] = locale;
    ASSERT_TRUE(write_storage(p.path(), entries));
}

TEST(RealSettings, ALanguageSwitchedInTheDialogChangesEveryVisibleTextAtOnceRowsIncluded) {
    // The reference: the same library started in English, the dialog opened the same way.
    Profile english;
    prepare(english, "en-US");
    if (HasFatalFailure()) return;
    std::vector<unsigned long> ref_closed, ref_open;
    {
        Session s(english.path());
        await_page(s, kLightPage);
        if (HasFatalFailure()) return;
        pointer_away();
        ref_closed = settled_image(s);
        open_settings();
        keys(repeat("Tab", 5));  // close, general tab, pin, theme, language
        ref_open = settled_image(s);
        quit_from_tray(s);
    }

    Profile chinese;
    prepare(chinese, "");
    if (HasFatalFailure()) return;
    {
        Session s(chinese.path());
        await_page(s, kLightPage);
        if (HasFatalFailure()) return;
        pointer_away();
        auto before = settled_image(s);
        EXPECT_GT(difference(before, ref_closed), 100u) << "the Chinese page looks like the English one";
        open_settings();
        keys(repeat("Tab", 5));
        keys({"Down"});  // the language list's next entry: English
        EXPECT_EQ(difference(settled_image(s), ref_open), 0u) << "the open dialog is not all in English";
        keys({"shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "Return"});  // its close button
        EXPECT_EQ(difference(settled_image(s), ref_closed), 0u) << "the page is not all in English";
        quit_from_tray(s);
    }
    EXPECT_EQ(read_storage(chinese.path())["pn-locale"], "en-US");
}

}  // namespace
