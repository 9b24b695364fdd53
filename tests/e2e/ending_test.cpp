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
// does not ask the program, or a server that crashed): the program ends at once, code 0, saying why, and
// first writes every change the page had handed over. Here the store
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

// The display's end wherever the program stands: the X server ends (alone, or with the tray and the
// window manager at the same moment, as when a whole session ends) before the window is mapped, as it
// is mapped, while the page loads, with the window shown or hidden and nothing going on, right after a
// tray click that shows it, right after SIGTERM with the window hidden, and in the middle of the quit path.
// Each time the program ends by itself, code 0, within moments, and the store holds the library it started
// with, with the edit it was handed, and is free (read here with python's sqlite3, which the program's
// exclusive lock would keep out). Where the program is at that moment is made sure of by stopping it there
// (SIGSTOP) until the server is gone, or by ending the server right after the step.
namespace display_end {

enum class At { BeforeMapped, AsMapped, PageLoading, Shown, Hidden, AfterTrayClick, AfterSigterm, QuitPath };

struct Case {
    const char* name;
    At at;
    bool whole_desktop;  // the tray and the window manager end at the same moment as the server
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Templates enough that the page takes a while to load them (the list shows a moment after the window).
constexpr int kTemplates = 2000;
// Each case runs this often: where exactly the program is differs from run to run.
constexpr int kRuns = 2;
// The end takes well under a second; a program that hangs on the closed display never ends.
constexpr auto kEndLimit = 20s;

// The titles of the stored library, in order; none when the file cannot be read (held by the program).
std::optional<std::vector<std::string>> stored_titles(const std::string& profile) {
    auto storage = read_storage(profile);
    auto it = storage.find("plenoras-v1");
    if (it == storage.end()) return std::nullopt;
    std::vector<std::string> titles;
    for (const auto& t : json::parse(it->second)) titles.push_back(t.value("title", ""));
    return titles;
}

class DisplayEnd : public testing::TestWithParam<Case> {
protected:
    void run_once(int run);
};

void DisplayEnd::run_once(int run) {
    const Case& c = GetParam();
    Profile profile;
    const json library = templates(kTemplates);
    std::vector<std::string> expected;
    for (const auto& t : library) expected.push_back(t["title"]);
    ASSERT_TRUE(write_storage(profile.path(), {{"plenoras-v1", library.dump()},
                                               {"pn-presets-seeded", "1"},
                                               {"pn-consent-accepted", "true"},
                                               {"pn-telemetry-enabled", "false"}}));
    BareDisplay desktop(BareDisplay::One, BareDisplay::Openbox, BareDisplay::WithTray);
    ASSERT_TRUE(desktop.ready());
    Session s(profile.path());
    const pid_t pid = s.app.pid();
    bool stopped = false;  // held where it stands (SIGSTOP) until the server is gone
    auto stop_here = [&] { stopped = ::kill(pid, SIGSTOP) == 0; };
    std::optional<Window> main;
    switch (c.at) {
        case At::BeforeMapped:
            // Its window exists (realised, not mapped) from before the store is opened until the start's
            // end shows it.
            ASSERT_TRUE(pump_until([&] { return (main = s.x.window_titled(pid, kTitle)).has_value(); }));
            stop_here();
            break;
        case At::AsMapped:
            ASSERT_TRUE(pump_until([&] {
                main = s.x.window_titled(pid, kTitle);
                return main && s.x.is_viewable(*main);
            }));
            stop_here();
            break;
        case At::PageLoading:
            await_main_window(s);
            break;
        default:
            await_page(s, kLightPage);
            break;
    }
    if (HasFatalFailure()) return;
    if (c.at == At::Hidden || c.at == At::AfterTrayClick || c.at == At::AfterSigterm) {
        pick_tray_item(s, 2);  // 隐藏窗口
        ASSERT_TRUE(pump_until([&] { return !s.x.is_viewable(s.main); })) << "the window was not hidden";
    }
    if (c.at == At::AfterTrayClick) {
        auto g = s.x.geometry(s.tray);
        e2e::run({"xdotool", "mousemove", std::to_string(g.x + g.width / 2),
                  std::to_string(g.y + g.height / 2), "click", "1"});
    }
    if (c.at == At::QuitPath) {
        // Handed over just before the quit (Ctrl+S saves at once).
        const std::string title = "typed before the quit";
        type_title(s, title);
        if (HasFailure()) return;
        e2e::run({"xdotool", "key", "ctrl+s"});
        expected.front() = title;
    }
    if (c.at == At::AfterSigterm || c.at == At::QuitPath) ASSERT_EQ(::kill(pid, SIGTERM), 0);
    if (c.at == At::QuitPath) {
        // The pages leave, the windows go, WebKit's processes end and the store closes: a few tenths of a
        // second after the signal is taken.
        ASSERT_TRUE(
            pump_until([&] { return read_log(s.app).find("SIGTERM received") != std::string::npos; }));
        stop_here();
    }

    const auto ending = std::chrono::steady_clock::now();
    if (c.whole_desktop) {
        desktop.end_desktop();
    } else {
        desktop.end_server();
    }
    if (stopped) ::kill(pid, SIGCONT);
    const auto code = s.app.wait_exit(kEndLimit);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - ending).count();
    const auto titles = stored_titles(profile.path());
    const std::string log = read_log(s.app);
    std::printf("[display end] %-40s run %d: %s in %.2f s, store %s\n", c.name, run,
                code ? ("code " + std::to_string(*code)).c_str() : "still running", seconds,
                !titles               ? "not readable"
                : *titles == expected ? "whole"
                                      : "changed");
    ASSERT_TRUE(code.has_value()) << "the program had not ended " << kEndLimit.count()
                                  << " s after the display\n"
                                  << log;
    EXPECT_EQ(*code, 0) << log;
    ASSERT_TRUE(titles.has_value()) << "the store cannot be read\n" << log;
    EXPECT_EQ(*titles, expected) << log;
    EXPECT_NE(log.find("the display closed"), std::string::npos) << log;
}

TEST_P(DisplayEnd, TheProgramEndsWithinMomentsAndItsStoreHoldsWhatItWasHanded) {
    for (int run = 1; run <= kRuns && !HasFailure(); ++run) run_once(run);
}

INSTANTIATE_TEST_SUITE_P(
    Real, DisplayEnd,
    testing::Values(Case{"BeforeTheWindowIsMapped", At::BeforeMapped, false},
                    Case{"BeforeTheWindowIsMappedWholeDesktop", At::BeforeMapped, true},
                    Case{"AsTheWindowIsMapped", At::AsMapped, false},
                    Case{"AsTheWindowIsMappedWholeDesktop", At::AsMapped, true},
                    Case{"WhileThePageLoads", At::PageLoading, false},
                    Case{"WhileThePageLoadsWholeDesktop", At::PageLoading, true},
                    Case{"IdleShown", At::Shown, false}, Case{"IdleShownWholeDesktop", At::Shown, true},
                    Case{"IdleHidden", At::Hidden, false}, Case{"IdleHiddenWholeDesktop", At::Hidden, true},
                    Case{"RightAfterATrayClickShowsIt", At::AfterTrayClick, false},
                    Case{"RightAfterATrayClickShowsItWholeDesktop", At::AfterTrayClick, true},
                    Case{"RightAfterSigtermWindowHidden", At::AfterSigterm, false},
                    Case{"RightAfterSigtermWindowHiddenWholeDesktop", At::AfterSigterm, true},
                    Case{"DuringTheQuitPath", At::QuitPath, false},
                    Case{"DuringTheQuitPathWholeDesktop", At::QuitPath, true}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace display_end

}  // namespace
