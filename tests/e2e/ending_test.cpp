// The ways the real program is asked to end lose nothing the user typed: a logout or a shutdown
// (SIGTERM, to the program or to every process of the session), a closed terminal (SIGHUP) and Ctrl+C
// (SIGINT, to the whole process group) each end it as the tray's quit does, code 0, with the edit typed a
// moment before (still waiting for its debounced save) stored; the next start shows it.
// gtest before Xlib (which session.h brings): Xlib defines macros (None, Bool) that gtest uses as names.
// clang-format off
#include <gtest/gtest.h>
#include "e2e/session.h"
// clang-format on
#include <signal.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace {

using namespace e2e;
using nlohmann::json;

constexpr const char* kEditButton = "[data-testid=template-row] .template-item__edit";
constexpr const char* kTitleField = ".edit-panel__title";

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
        click_element(s, kEditButton);
        click_when_in_place(s, kTitleField);
        run({"xdotool", "key", "ctrl+a"});
        run({"xdotool", "type", "--delay", "20", title});
        // The page has it (the row shows the new title); its save waits for typing to rest.
        await_element(s, row_titled(title));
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

}  // namespace
