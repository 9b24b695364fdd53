// gtest before Xlib (which session.h brings): Xlib defines macros (None, Bool) that gtest uses as names.
// clang-format off
#include <gtest/gtest.h>
#include "e2e/session.h"
// clang-format on

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace e2e {

using nlohmann::json;

std::string storage_file(const std::string& profile) {
    return profile + "/.local/share/com.zorvane.template/storage.sqlite3";
}

namespace {

// Every key's text: whole in items, or (the library) one row per template in records, joined in the
// order of their positions.
const char* const kReadStorage = R"py(
import json, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
out = dict(db.execute('SELECT key, value FROM items'))
if db.execute("SELECT 1 FROM sqlite_schema WHERE name = 'records'").fetchone():
    rows = {}
    for key, value in db.execute('SELECT key, value FROM records ORDER BY key, pos'):
        rows.setdefault(key, []).append(value)
    for key, values in rows.items():
        out[key] = '[' + ','.join(values) + ']'
print(json.dumps(out))
)py";

// The file as the program makes it (its mark and its tables) when it is not there yet; each text is
// written whole (the program keeps the library as rows from its next write on).
const char* const kWriteStorage = R"py(
import json, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute('CREATE TABLE IF NOT EXISTS items (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)')
db.execute('PRAGMA application_id = 1347178067')
rows = db.execute("SELECT 1 FROM sqlite_schema WHERE name = 'records'").fetchone()
if not rows:
    db.execute('PRAGMA user_version = 1')
for k, v in json.load(open(sys.argv[2], encoding='utf-8')).items():
    db.execute('INSERT INTO items (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value', (k, v))
    if rows:
        db.execute('DELETE FROM records WHERE key = ?', (k,))
db.commit()
)py";

}  // namespace

// Every key of the page's storage with its text.
std::map<std::string, std::string> read_storage(const std::string& profile) {
    auto out = run({"python3", "-c", kReadStorage, storage_file(profile)});
    if (out.code != 0) return {};
    return json::parse(out.out).get<std::map<std::string, std::string>>();
}

bool write_storage(const std::string& profile, const std::map<std::string, std::string>& entries) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(storage_file(profile)).parent_path(), ec);
    // The entries in a file: a library may be larger than a command line can carry.
    const std::string input = profile + "/.storage-entries.json";
    std::ofstream(input, std::ios::binary) << json(entries).dump();
    bool written = run({"python3", "-c", kWriteStorage, storage_file(profile), input}).code == 0;
    std::filesystem::remove(input, ec);
    return written;
}

Sqlite3Hold::Sqlite3Hold(const std::string& profile) {
    const std::string file = storage_file(profile);
    if (run({"sqlite3", file, "PRAGMA journal_mode = WAL;"}).code != 0) return;
    const std::string fifo = profile + "/.sqlite3-input";
    if (::mkfifo(fifo.c_str(), 0600) != 0) return;
    input_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // ours to write, never blocking
    if (input_ < 0) return;
    sqlite_ = std::make_unique<Process>(std::vector<std::string>{"sqlite3", file},
                                        Process::Options{.stdin_file = fifo});
    const std::string hold = "BEGIN; SELECT count(*) FROM items;\n";
    holding_ = ::write(input_, hold.data(), hold.size()) == static_cast<ssize_t>(hold.size()) &&
               pump_until([&] { return std::filesystem::exists(file + "-shm"); });
}

Sqlite3Hold::~Sqlite3Hold() { release(); }

bool Sqlite3Hold::release() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    holding_ = false;
    return sqlite_ && sqlite_->wait_exit().has_value();
}

std::string read_log(const Plenora& app) {
    std::ifstream in(app.profile() + "/.local/share/zvn-plenora/app.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void await_page(Session& s, unsigned long page_colour) {
    await_window(s, page_colour);
    if (testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(pump_until([&] {
        auto t = s.x.tray_icon_of(s.app.pid());
        if (t) s.tray = *t;
        return s.tray != 0;
    })) << "the tray icon never appeared";
}

void await_main_window(Session& s) {
    ASSERT_TRUE(pump_until([&] {
        auto w = s.x.window_titled(s.app.pid(), kTitle);
        if (w && s.x.is_viewable(*w)) s.main = *w;
        return s.main != 0;
    })) << "the main window never appeared";
}

namespace {

bool consent_shown(Session& s) { return s.app.element_rect(kConsentDialog).has_value(); }

// Declines the consent dialog when it shows, leaving the pointer where it was.
void decline_consent(Session& s) {
    if (!consent_shown(s)) return;
    const std::string at = run({"xdotool", "getmouselocation", "--shell"}).out;
    int x = 0, y = 0;
    std::sscanf(at.c_str(), "X=%d\nY=%d", &x, &y);
    click_element(s, "[data-action=consent-decline]");
    EXPECT_TRUE(pump_until([&] { return !consent_shown(s); })) << "the consent dialog did not close";
    run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
    s.consent_declined = true;
}

}  // namespace

void await_window(Session& s, unsigned long page_colour) {
    await_main_window(s);
    if (testing::Test::HasFatalFailure()) return;
    // Painted: the empty part of the title bar shows the theme's page colour (unless a first start's
    // consent dialog dims it).
    const auto spot = drag_spot(s);
    if (testing::Test::HasFatalFailure()) return;
    unsigned long seen = 0;
    auto painted = [&] {
        const auto window = s.x.geometry(s.main);
        seen = s.x.pixel(s.main, spot.first - window.x, spot.second - window.y).value_or(0);
        return seen == page_colour;
    };
    ASSERT_TRUE(pump_until([&] { return painted() || consent_shown(s); }))
        << std::hex << "the page never showed its title bar in 0x" << page_colour << " (last 0x" << seen
        << ")";
    decline_consent(s);
    ASSERT_TRUE(pump_until(painted)) << std::hex << "the page never showed its title bar in 0x" << page_colour
                                     << " (last 0x" << seen << ")";
    // The page shows and focuses its window once, a moment after its list is painted: wait for that, so
    // that a test's first click or close does not race it.
    EXPECT_TRUE(pump_until([&] { return s.app.page_asked("window:set-focus"); }))
        << "the page never showed and focused its window after the start";
    decline_consent(s);  // in case it came up only after the first look
}

Geometry await_element(Session& s, const std::string& selector) {
    std::optional<Geometry> rect;
    EXPECT_TRUE(pump_until([&] {
        rect = s.app.element_rect(selector);
        return rect && rect->width > 0;  // (an empty span of a row has no height, only a middle)
    })) << "the page never showed "
        << selector;
    if (!rect) return {};
    const auto window = s.x.geometry(s.main);
    return {window.x + rect->x, window.y + rect->y, rect->width, rect->height};
}

std::pair<int, int> drag_spot(Session& s) {
    const auto r = await_element(s, kDragSpot);
    return {r.x + r.width / 2, r.y + r.height / 2};
}

void click_element(Session& s, const std::string& selector) {
    const auto r = await_element(s, selector);
    if (r.width == 0) return;
    run({"xdotool", "mousemove", std::to_string(r.x + r.width / 2), std::to_string(r.y + r.height / 2)});
    // The page must have seen the pointer arrive: a press sent at once may reach it before the move does
    // (then it lands where the pointer was, on a layer that has opened there meanwhile, say).
    pump_until([&] { return s.app.element_rect(selector + ":hover").has_value(); });
    run({"xdotool", "click", "1"});
}

void click_when_in_place(Session& s, const std::string& selector) {
    const int width = s.x.geometry(s.main).width;
    std::optional<Geometry> last;
    EXPECT_TRUE(pump_until([&] {
        auto now = s.app.element_rect(selector);
        const bool in_place = now && now->x >= 0 && now->x + now->width <= width && last && now->x == last->x;
        last = now;
        return in_place;
    })) << selector
        << " never came in place";
    click_element(s, selector);
}

void click_tray(Session& s, int button) {
    // The tray may embed the icon anew when other icons come and go: look it up each time.
    pump_until([&] {
        auto t = s.x.tray_icon_of(s.app.pid());
        if (t) s.tray = *t;
        return t.has_value();
    });
    auto g = s.x.geometry(s.tray);
    run({"xdotool", "mousemove", std::to_string(g.x + g.width / 2), std::to_string(g.y + g.height / 2),
         "click", std::to_string(button)});
    // The menu grabs the keyboard as it comes up: keys typed before would go elsewhere.
    EXPECT_TRUE(pump_until([&] { return menu_open(s); })) << "the tray icon's menu did not open";
}

bool menu_open(Session& s) {
    for (Window w : s.x.windows_of(s.app.pid())) {
        if (s.x.is_open_menu(w)) return true;
    }
    return false;
}

void pick_tray_item(Session& s, int n) {
    click_tray(s, 3);
    std::vector<std::string> keys{"xdotool", "key", "--delay", "80"};
    for (int i = 0; i < n; ++i) keys.push_back("Down");
    keys.push_back("Return");
    run(keys);
}

std::optional<Window> other_window(Session& s) {
    std::optional<Window> found;
    pump_until([&] {
        for (Window w : s.x.windows_of(s.app.pid())) {
            auto g = s.x.geometry(w);
            if (w != s.main && s.x.is_viewable(w) && g.width >= 200 && g.height >= 200) found = w;
        }
        return found.has_value();
    });
    return found;
}

bool gone(Session& s, Window w) {
    for (Window v : s.x.windows_of(s.app.pid()))
        if (v == w && s.x.is_viewable(v)) return false;
    return true;
}

void choose_file(Session& s, Window chooser, const std::string& path) {
    run({"xdotool", "key", "--delay", "150", "ctrl+l"});
    run({"xdotool", "type", "--delay", "30", path});
    // The location field may first complete the name; a second Return then opens it. (A Return sent while
    // the chooser is still closing would answer the question that follows: wait long.)
    for (int i = 0; i < 3 && !gone(s, chooser); ++i) {
        run({"xdotool", "key", "Return"});
        pump_until([&] { return gone(s, chooser); }, std::chrono::seconds(10));
    }
}

void quit_from_tray(Session& s) {
    pick_tray_item(s, 3);
    auto code = s.app.wait_exit();
    ASSERT_TRUE(code.has_value()) << "quit did not end the process";
    EXPECT_EQ(*code, 0);
}

}  // namespace e2e
