// Copying a template in the real program, as a user does it: a click on a row puts the text on the
// clipboard, counts the use and records it in the history; with paste after copy the text arrives in
// the application in front and our window comes back; with hide after copy the window just goes away.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "e2e/session.h"

namespace {

using namespace e2e;
using nlohmann::json;

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string clipboard() { return run({"xclip", "-selection", "clipboard", "-o"}).out; }

// The other application: a window with a text entry that reports its text to a file.
struct OtherApp {
    explicit OtherApp(const std::string& dir) : out(dir + "/entry.txt"), process({E2E_ENTRY_WINDOW, out}) {}
    std::string text() const { return slurp(out); }
    std::string out;
    Process process;
};

void await_other_app(XSession& x, OtherApp& other) {
    ASSERT_TRUE(pump_until([&] {
        auto w = x.window_titled(other.process.pid(), "E2E Entry");
        return w && x.is_viewable(*w);
    })) << "the other application's window never appeared";
}

json first_by_use(const json& library) {
    // All presets start with no use: the list shows them in library order, the first one on top.
    return library.at(0);
}

TEST(RealCopy, AClickPastesIntoTheApplicationInFrontAndTheWindowComesBack) {
    Profile profile;
    OtherApp other(profile.path());
    XSession x;
    await_other_app(x, other);
    if (HasFatalFailure()) return;

    {
        Session s(profile.path());
        await_page(s, kLightPage);
        if (HasFatalFailure()) return;
        click_element(s, kFirstRow);  // paste after copy is on by default, shown again after 3 s
        EXPECT_TRUE(pump_until([&] { return !s.x.is_viewable(s.main); })) << "the window did not hide";
        EXPECT_TRUE(pump_until([&] { return !other.text().empty(); })) << "nothing arrived in the other app";
        EXPECT_EQ(other.text(), clipboard());
        EXPECT_TRUE(pump_until([&] { return s.x.is_viewable(s.main); })) << "the window did not come back";
        quit_from_tray(s);
    }

    auto storage = read_storage(profile.path());
    auto library = json::parse(storage["plenoras-v1"]);
    auto copied = first_by_use(library);
    EXPECT_EQ(other.text(), copied["content"].get<std::string>());
    EXPECT_EQ(copied["count"], 1);
    auto history = json::parse(storage["pn-clipboard-history"]);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["content"], copied["content"]);
}

TEST(RealCopy, WithPasteOffAndHideOnTheWindowHidesAndNothingIsTyped) {
    Profile profile;
    {
        Session first(profile.path());  // the first start makes the page's storage
        await_page(first, kLightPage);
        if (HasFatalFailure()) return;
        quit_from_tray(first);
    }
    auto first_content = first_by_use(json::parse(read_storage(profile.path())["plenoras-v1"]))["content"];
    ASSERT_TRUE(write_storage(profile.path(), {{"pn-autopaste", "0"}, {"pn-autohide", "1"}}));

    OtherApp other(profile.path());
    XSession x;
    await_other_app(x, other);
    if (HasFatalFailure()) return;
    Session s(profile.path());
    await_page(s, kLightPage);
    if (HasFatalFailure()) return;
    click_element(s, kFirstRow);
    EXPECT_TRUE(pump_until([&] { return clipboard() == first_content; })) << "the template was not copied";
    EXPECT_TRUE(pump_until([&] { return !s.x.is_viewable(s.main); })) << "the window did not hide";
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(s.x.is_viewable(s.main)) << "the window came back without a paste";
    EXPECT_EQ(other.text(), "");
    quit_from_tray(s);
}

}  // namespace
