// The template library in the real program: the first start's presets, and what the page stores
// surviving quit and restart. The page is driven with xdotool; its storage is read from the program's
// SQLite file after the program has ended (python3's sqlite3).
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/session.h"

namespace {

using namespace e2e;
using nlohmann::json;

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
    ASSERT_TRUE(write_storage(
        profile.path(), {{"plenoras-v1", library.dump()}, {"pn-categories", categories}, {"pn-dark", "1"}}))
        << "could not write the local storage file";

    {
        // Switch to the custom order (this writes the library at once) and quit straight away.
        Session s(profile.path());
        await_page(s, kDarkPage);
        if (HasFatalFailure()) return;
        click_element(s, kSortButton);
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

}  // namespace
