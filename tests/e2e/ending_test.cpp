// The ways the real program is asked to end lose nothing the user typed: a logout or a shutdown
// (SIGTERM, to the program or to every process of the session; the session manager's end of the
// session), a closed terminal (SIGHUP) and Ctrl+C (SIGINT, to the whole process group) each end it as the
// tray's quit does, code 0, with the edit typed a moment before (still waiting for its debounced save)
// stored; the next start shows it. The display closing under the program ends it the same way, with
// everything the page had handed over stored.
// gtest before Xlib (which session.h brings): Xlib defines macros (None, Bool) that gtest uses as names.
// clang-format off
#include <gtest/gtest.h>
#include "e2e/session.h"
// clang-format on
#include <signal.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "e2e/desktop.h"
#include "e2e/session_manager.h"

namespace {

using namespace e2e;
using nlohmann::json;

constexpr const char* kEditButton = "[data-testid=template-row] .template-item__edit";
constexpr const char* kTitleField = ".edit-panel__title";
// The strip's line that a save failed because another program holds the file.
constexpr const char* kSaveFailedLocked =
    "[data-testid=storage-notice] [data-notice=save-failed][data-cause=locked]";

std::string row_titled(const std::string& title) {
    return "[data-testid=template-row][aria-label=\"" + title + "\"]";
}

// A library of n small templates, as an earlier session left it.
json templates(int n) {
    json out = json::array();
    for (int i = 0; i < n; ++i) {
        out.push_back({{"id", 1000 + i},
                       {"title", "条目 " + std::to_string(i)},
                       {"content", std::string(150, 'c') + " 内容"},
                       {"category", ""},
                       {"count", 0},
                       {"createdAt", 1700000000000},
                       {"updatedAt", 1700000000000}});
    }
    return out;
}

// Clicks the element once it has come in whole and stays where it is (the edit panel slides in).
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

// Types a new title for the first template in the edit panel; returns once the page shows it in the list
// (its save then waits for typing to rest, half a second).
void type_title(Session& s, const std::string& title) {
    click_element(s, kEditButton);
    click_when_in_place(s, kTitleField);
    run({"xdotool", "key", "ctrl+a"});
    run({"xdotool", "type", "--delay", "20", title});
    await_element(s, row_titled(title));
}

bool stored(const std::string& profile, const std::string& title) {
    auto storage = read_storage(profile);
    auto it = storage.find("plenoras-v1");
    if (it == storage.end()) return false;
    for (const auto& t : json::parse(it->second))
        if (t.value("title", "") == title) return true;
    return false;
}

struct Ending {
    const char* name;
    int signal;
    bool whole_group;  // every process of the program (WebKit's too), as a session's end or a terminal does
    int library = 0;   // templates already there (0: the first start's presets)
};

void PrintTo(const Ending& e, std::ostream* out) { *out << e.name; }

class EndingSignals : public testing::TestWithParam<Ending> {};

TEST_P(EndingSignals, EndLikeTheTrayQuitAndKeepTheTitleTypedJustBefore) {
    const Ending& e = GetParam();
    Profile profile;
    if (e.library > 0) {
        ASSERT_TRUE(write_storage(
            profile.path(), {{"plenoras-v1", templates(e.library).dump()}, {"pn-presets-seeded", "1"}}));
    }
    const std::string title = std::string("typed before ") + e.name;
    {
        Session s(profile.path(), {"setsid"});  // a process group of its own, WebKit's processes in it
        await_page(s, kLightPage);
        if (HasFatalFailure()) return;
        type_title(s, title);
        if (HasFailure()) return;
        std::this_thread::sleep_for(100ms);
        ASSERT_EQ(::kill(e.whole_group ? -s.app.pid() : s.app.pid(), e.signal), 0);
        auto code = s.app.wait_exit();
        ASSERT_TRUE(code.has_value()) << "the program did not end";
        EXPECT_EQ(*code, 0);
    }
    EXPECT_TRUE(stored(profile.path(), title)) << "the title typed before the signal is not stored";
    Session again(profile.path());
    await_page(again, kLightPage);
    if (HasFatalFailure()) return;
    await_element(again, row_titled(title));
    quit_from_tray(again);
}

INSTANTIATE_TEST_SUITE_P(Real, EndingSignals,
                         testing::Values(Ending{"SIGTERM", SIGTERM, false},
                                         Ending{"SIGTERM to all", SIGTERM, true},
                                         Ending{"SIGHUP", SIGHUP, true}, Ending{"SIGINT", SIGINT, true},
                                         Ending{"SIGTERM with 10000 templates", SIGTERM, true, 10'000}),
                         [](const testing::TestParamInfo<Ending>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

// A logout on a desktop whose session manager speaks D-Bus (GNOME, MATE, Cinnamon: gnome-session's
// interface; XFCE: xfce4-session's): the program registered with it at start, says yes when asked whether
// the session may end, and when told that it ends, ends as quit does; it answers only once the title
// typed a moment before is on the disk (the manager may end everything as soon as it has the answer), and
// leaves the manager as it ends, code 0.
struct Logout {
    const char* name;
    StandInSessionManager::Kind kind;
};

void PrintTo(const Logout& l, std::ostream* out) { *out << l.name; }

class SessionManagerLogout : public testing::TestWithParam<Logout> {};

TEST_P(SessionManagerLogout, EndsAsQuitDoesAndAnswersOnceTheTitleTypedJustBeforeIsStored) {
    Profile profile;
    PrivateBus bus(PrivateBus::Bare);
    ASSERT_TRUE(bus.ready());
    StandInSessionManager manager(bus.address(), GetParam().kind);
    ASSERT_TRUE(manager.ready());
    const std::string title = std::string("typed before the ") + GetParam().name + " logout";
    bool stored_at_answer = false;
    manager.on_end_answer = [&] { stored_at_answer = stored(profile.path(), title); };

    Session s(profile.path());
    await_page(s, kLightPage);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(pump_until([&] { return !manager.events().empty(); })) << "the program did not register";
    type_title(s, title);
    if (HasFailure()) return;
    manager.send("QueryEndSession");
    ASSERT_TRUE(pump_until([&] { return manager.events().size() >= 2; })) << "the question was not answered";
    manager.send("EndSession");
    auto code = s.app.wait_exit();
    ASSERT_TRUE(code.has_value()) << "the program did not end";
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(manager.events(),
              (std::vector<std::string>{"register com.zorvane.template", "answer QueryEndSession ok",
                                        "answer EndSession ok", "unregister"}));
    EXPECT_TRUE(stored_at_answer)
        << "the title typed before the logout was not stored when the program said the "
           "session may end";
    EXPECT_TRUE(stored(profile.path(), title));
}

INSTANTIATE_TEST_SUITE_P(Real, SessionManagerLogout,
                         testing::Values(Logout{"GNOME", StandInSessionManager::Gnome},
                                         Logout{"XFCE", StandInSessionManager::Xfce}),
                         [](const testing::TestParamInfo<Logout>& info) {
                             return std::string(info.param.name);
                         });

// The display closing under the program (the X server ends first, as at a logout whose session manager
// does not ask the program, or a server that crashed): the program goes on without the display and ends as
// quit does, code 0, saying why, and first writes every change the page had handed over. Here the store
// still holds the edit (saved at once with Ctrl+S; the sqlite3 command held the file until a moment before
// the display closed). What the page had not handed over yet is lost: its web process is a client of the
// display too and ends with it.
TEST(DisplayClosing, EndsAsQuitDoesAndWritesWhatTheStoreHeld) {
    Profile profile;
    ASSERT_TRUE(
        write_storage(profile.path(), {{"plenoras-v1", templates(3).dump()}, {"pn-presets-seeded", "1"}}));
    Sqlite3Hold sqlite(profile.path());
    ASSERT_TRUE(sqlite.holding()) << "sqlite3 did not open the file";

    BareDisplay display;
    ASSERT_TRUE(display.ready());
    const std::string title = "typed before the display closed";
    Session s(profile.path());
    await_window(s, kLightPage);
    if (HasFatalFailure()) return;
    type_title(s, title);
    if (HasFailure()) return;
    run({"xdotool", "key", "ctrl+s"});  // the page hands the edit over at once
    click_element(s, "[data-action=minimize]");
    // The page's messages reach the program in the order they were sent: with the minimise, the edit.
    ASSERT_TRUE(pump_until([&] { return s.app.page_asked("window:minimize"); }))
        << "the page did not minimise";
    ASSERT_TRUE(s.app.element_rect(kSaveFailedLocked).has_value())
        << "the strip does not say the save failed";
    ASSERT_TRUE(sqlite.release());
    display.end_server();
    auto code = s.app.wait_exit();
    ASSERT_TRUE(code.has_value()) << "the program did not end";
    EXPECT_EQ(*code, 0);
    EXPECT_NE(read_log(s.app).find("the display closed"), std::string::npos) << read_log(s.app);
    EXPECT_TRUE(stored(profile.path(), title)) << "the edit the store held is not stored\n"
                                               << read_log(s.app);
}

}  // namespace
