// The template library in the real program: the first start's presets, and what the page stores
// surviving quit and restart. The page is driven with xdotool; its local storage is read from WebKit's
// file after the program has ended (python3's sqlite3: the file is SQLite, values are UTF-16LE).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "e2e/driver.h"

namespace {

using namespace e2e;
using nlohmann::json;

constexpr const char* kTitle = "Zorvane Plenora";

// The page's layout, in window coordinates (see the shell's style sheet): a 64 px title bar whose
// middle is empty, then the 36 px category bar with the sort button second from the right.
constexpr int kTitleBarProbeX = 120, kTitleBarProbeY = 6;
constexpr int kSortButtonFromRight = 54, kCategoryBarCentreY = 64 + 18;

// Theme colours of the page background.
constexpr unsigned long kLightPage = 0xf5f5f7, kDarkPage = 0x1c1c1e;

std::string storage_file(const std::string& profile) {
    return profile +
           "/.local/share/com.zorvane.template/webview/localstorage/plenora_localhost_0.localstorage";
}

constexpr const char* kReadStorage = R"py(
import json, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
print(json.dumps({k: bytes(v).decode('utf-16-le') for k, v in db.execute('SELECT key, value FROM ItemTable')}))
)py";

constexpr const char* kWriteStorage = R"py(
import json, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
for k, v in json.loads(sys.argv[2]).items():
    db.execute('INSERT OR REPLACE INTO ItemTable (key, value) VALUES (?, ?)', (k, v.encode('utf-16-le')))
db.commit()
)py";

// Every key of the page's local storage with its text.
std::map<std::string, std::string> read_storage(const std::string& profile) {
    auto out = run({"python3", "-c", kReadStorage, storage_file(profile)});
    if (out.code != 0) return {};
    return json::parse(out.out).get<std::map<std::string, std::string>>();
}

void write_storage(const std::string& profile, const std::map<std::string, std::string>& entries) {
    auto out = run({"python3", "-c", kWriteStorage, storage_file(profile), json(entries).dump()});
    ASSERT_EQ(out.code, 0) << "could not write the local storage file";
}

struct Session {
    explicit Session(const std::string& profile) : app({}, profile) {}
    Plenora app;
    XSession x;
    Window main = 0;
    Window tray = 0;
};

// Starts nothing itself: waits for the window, the tray icon and the page painted in the given theme.
void await_page(Session& s, unsigned long page_colour) {
    ASSERT_TRUE(wait_until([&] {
        auto w = s.x.window_titled(s.app.pid(), kTitle);
        if (w && s.x.is_viewable(*w)) s.main = *w;
        return s.main != 0;
    })) << "the main window never appeared";
    ASSERT_TRUE(wait_until([&] {
        auto t = s.x.tray_icon_of(s.app.pid());
        if (t) s.tray = *t;
        return s.tray != 0;
    })) << "the tray icon never appeared";
    unsigned long seen = 0;
    ASSERT_TRUE(wait_until([&] {
        seen = s.x.pixel(s.main, kTitleBarProbeX, kTitleBarProbeY).value_or(0);
        return seen == page_colour;
    })) << std::hex
        << "the page never showed its title bar in 0x" << page_colour << " (last 0x" << seen << ")";
}

void click_in(Session& s, int x_from_right, int y) {
    auto g = s.x.geometry(s.main);
    run({"xdotool", "mousemove", std::to_string(g.x + g.width - x_from_right), std::to_string(g.y + y),
         "click", "1"});
}

// The tray menu's third item (after the separator): quit. Waits for the process to end with code 0.
void quit_from_tray(Session& s) {
    auto g = s.x.geometry(s.tray);
    run({"xdotool", "mousemove", std::to_string(g.x + g.width / 2), std::to_string(g.y + g.height / 2),
         "click", "3"});
    std::this_thread::sleep_for(500ms);  // the menu grabs the keyboard once it is up
    run({"xdotool", "key", "--delay", "80", "Down", "Down", "Down", "Return"});
    auto code = s.app.wait_exit();
    ASSERT_TRUE(code.has_value()) << "quit did not end the process";
    EXPECT_EQ(*code, 0);
}

class Profile {
public:
    Profile() {
        char templ[] = "/tmp/plenora-e2e-lib-XXXXXX";
        path_ = ::mkdtemp(templ);
    }
    ~Profile() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

json library_of(const std::map<std::string, std::string>& storage) {
    auto it = storage.find("plenoras-v1");
    return it == storage.end() ? json::array() : json::parse(it->second);
}

TEST(RealLibrary, FirstStartWithAnEmptyProfileSeedsTheThirtyChinesePresets) {
    Profile profile;
    {
        Session s(profile.path());
        await_page(s, kLightPage);
        if (HasFatalFailure()) return;
        quit_from_tray(s);
    }
    auto storage = read_storage(profile.path());
    auto library = library_of(storage);
    ASSERT_EQ(library.size(), 30u);
    EXPECT_EQ(library[0]["title"], "界面优化");
    EXPECT_EQ(library[29]["title"], "公司地址");
    EXPECT_EQ(library[29]["category"], "常用信息");
    for (const auto& r : library) EXPECT_EQ(r["count"], 0);
    EXPECT_EQ(storage["pn-presets-seeded"], "1");
    EXPECT_EQ(storage.count("pn-sort-mode"), 0u);
    EXPECT_EQ(storage.count("pn-dark"), 0u);
}

TEST(RealLibrary, TemplatesCategoriesSortModeAndThemeSurviveQuitAndRestart) {
    Profile profile;
    {
        Session s(profile.path());
        await_page(s, kLightPage);
        if (HasFatalFailure()) return;
        quit_from_tray(s);
    }
    // What an earlier session left: a template of its own in a category of its own, and the dark theme.
    auto library = library_of(read_storage(profile.path()));
    ASSERT_EQ(library.size(), 30u);
    library.insert(library.begin(), json{{"id", 7},
                                         {"title", "E2E 模板"},
                                         {"content", "第一行\n第二行"},
                                         {"category", "工作"},
                                         {"count", 3},
                                         {"createdAt", 1700000000000},
                                         {"updatedAt", 1700000000000}});
    const std::string categories = R"(["全部","客服话术","代码片段","常用信息","提示词","工作"])";
    write_storage(profile.path(),
                  {{"plenoras-v1", library.dump()}, {"pn-categories", categories}, {"pn-dark", "1"}});
    if (HasFatalFailure()) return;

    {
        // Switch to the custom order (this writes the library at once) and quit straight away.
        Session s(profile.path());
        await_page(s, kDarkPage);
        if (HasFatalFailure()) return;
        click_in(s, kSortButtonFromRight, kCategoryBarCentreY);
        quit_from_tray(s);
    }
    auto storage = read_storage(profile.path());
    EXPECT_EQ(storage["pn-sort-mode"], "custom");
    auto saved = library_of(storage);
    ASSERT_EQ(saved.size(), 31u);
    for (size_t i = 0; i < saved.size(); ++i)
        EXPECT_EQ(saved[i].value("order", -1), static_cast<int>(i)) << i;

    {
        Session s(profile.path());
        await_page(s, kDarkPage);  // the theme came back before anything was changed
        if (HasFatalFailure()) return;
        quit_from_tray(s);
    }
    storage = read_storage(profile.path());
    saved = library_of(storage);
    ASSERT_EQ(saved.size(), 31u);
    EXPECT_EQ(saved[0]["title"], "E2E 模板");
    EXPECT_EQ(saved[0]["content"], "第一行\n第二行");
    EXPECT_EQ(saved[0]["category"], "工作");
    EXPECT_EQ(saved[0]["count"], 3);
    EXPECT_EQ(saved[0]["order"], 0);
    EXPECT_EQ(storage["pn-categories"], categories);
    EXPECT_EQ(storage["pn-sort-mode"], "custom");
    EXPECT_EQ(storage["pn-dark"], "1");
}

TEST(RealShell, TheTitleBarMovesTheWindowAndADoubleClickTogglesMaximise) {
    Profile profile;
    Session s(profile.path());
    await_page(s, kLightPage);
    if (HasFatalFailure()) return;
    auto at = [&](int dx, int dy) {
        auto g = s.x.geometry(s.main);
        return std::vector<std::string>{"mousemove", std::to_string(g.x + kTitleBarProbeX + dx),
                                        std::to_string(g.y + 20 + dy)};
    };
    auto xdo = [](std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        run(args);
    };
    const auto start = s.x.geometry(s.main);

    // A quick click starts no move: the window stays when the pointer goes on afterwards.
    xdo(at(0, 0));
    xdo({"click", "1"});
    std::this_thread::sleep_for(500ms);
    xdo(at(150, 150));
    std::this_thread::sleep_for(500ms);
    auto g = s.x.geometry(s.main);
    EXPECT_EQ(std::pair(g.x, g.y), std::pair(start.x, start.y)) << "a click left the window moving";

    // Press, move, release: the window follows the pointer.
    xdo(at(0, 0));
    xdo({"mousedown", "1"});
    std::this_thread::sleep_for(400ms);  // the press reaches the page and the host starts the move
    for (int step = 1; step <= 4; ++step) {
        auto p = std::vector<std::string>{"mousemove", std::to_string(start.x + kTitleBarProbeX + 25 * step),
                                          std::to_string(start.y + 20 + 25 * step)};
        xdo(p);
        std::this_thread::sleep_for(100ms);
    }
    xdo({"mouseup", "1"});
    EXPECT_TRUE(wait_until([&] {
        g = s.x.geometry(s.main);
        return g.x - start.x >= 50 && g.y - start.y >= 50;
    })) << "the window did not follow the drag: at "
        << g.x << "," << g.y;
    EXPECT_LE(g.x - start.x, 100);

    // A double click on the bar maximises; another one restores.
    const auto moved = s.x.geometry(s.main);
    xdo(at(0, 0));
    xdo({"click", "--repeat", "2", "--delay", "80", "1"});
    EXPECT_TRUE(wait_until([&] {
        auto st = s.x.atom_list(s.main, "_NET_WM_STATE");
        return std::find(st.begin(), st.end(), "_NET_WM_STATE_MAXIMIZED_HORZ") != st.end();
    })) << "a double click did not maximise";
    xdo(at(0, 0));
    xdo({"click", "--repeat", "2", "--delay", "80", "1"});
    EXPECT_TRUE(wait_until([&] {
        g = s.x.geometry(s.main);
        return g.width == moved.width && g.height == moved.height;
    })) << "a second double click did not restore the size";
}

}  // namespace
