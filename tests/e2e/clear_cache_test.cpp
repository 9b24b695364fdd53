// "Clear cache" in the real program, over a profile of an earlier version (whose data was in WebKit's
// own local-storage file and is taken over at the first start): the library, settings and history go
// from the store the program really uses, the page starts again with the presets, the sign-in and the
// device id stay, and the earlier version's file is left as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "e2e/session.h"
#include "support/files.h"

namespace {

using namespace e2e;
using nlohmann::json;

const std::string kDeviceId = "3f0c9a52-1d7e-4b8a-9c61-5e2f7a4d8b10";

// The earlier version's data: WebKit's local-storage file as WebKit writes it (a write-ahead log, table
// ItemTable, values UTF-16LE). WebKit opens it again while the program runs, whatever the page does.
const char* const kWriteEarlierFile = R"py(
import json, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute('PRAGMA journal_mode=WAL')
db.execute('CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB NOT NULL ON CONFLICT FAIL)')
for k, v in json.load(open(sys.argv[2], encoding='utf-8')).items():
    db.execute('INSERT INTO ItemTable VALUES (?, ?)', (k, v.encode('utf-16-le')))
db.commit()
)py";

std::string earlier_file(const std::string& profile) {
    return profile +
           "/.local/share/com.zorvane.template/webview/localstorage/plenora_localhost_0.localstorage";
}

bool write_earlier_file(const std::string& profile, const std::map<std::string, std::string>& entries) {
    std::filesystem::create_directories(std::filesystem::path(earlier_file(profile)).parent_path());
    const std::string input = profile + "/.earlier-entries.json";
    std::ofstream(input, std::ios::binary) << json(entries).dump();
    return run({"python3", "-c", kWriteEarlierFile, earlier_file(profile), input}).code == 0;
}

std::string row_titled(const std::string& title) {
    return "[data-testid=template-row][aria-label=\"" + title + "\"]";
}

// What must hold after the cache was cleared, in the storage and on the page.
void expect_cleared(const std::map<std::string, std::string>& storage) {
    auto library = json::parse(storage.count("plenoras-v1") ? storage.at("plenoras-v1") : "null");
    ASSERT_TRUE(library.is_array()) << "no library";
    EXPECT_EQ(library.size(), 30u) << "not the presets";
    EXPECT_EQ(library[0]["title"], "界面优化");
    for (const auto& [key, value] : std::map<std::string, std::string>{
             {"pn-user-name", "alice"}, {"pn-user-id", "u_alice"}, {"pn-device-id", kDeviceId}}) {
        EXPECT_EQ(storage.count(key) ? storage.at(key) : "(none)", value) << key;
    }
    EXPECT_EQ(storage.count("pn-autopaste"), 0u) << "a setting stayed";
    EXPECT_EQ(storage.count("pn-clipboard-history"), 0u) << "the history stayed";
}

TEST(RealClearCache, EmptiesTheProgramsStoreKeepsTheSignInAndLeavesTheEarlierVersionsFile) {
    Profile profile;
    const json earlier = json::array({{{"id", 1},
                                       {"title", "旧版模板"},
                                       {"content", "早先的内容"},
                                       {"category", ""},
                                       {"count", 2},
                                       {"createdAt", 1600000000000},
                                       {"updatedAt", 1600000000000}}});
    ASSERT_TRUE(write_earlier_file(
        profile.path(),
        {{"plenoras-v1", earlier.dump()},
         {"pn-presets-seeded", "1"},
         {"pn-autopaste", "0"},
         {"pn-clipboard-history", R"([{"id":1,"content":"早先的内容","time":1600000000000}])"},
         {"pn-user-name", "alice"},
         {"pn-user-id", "u_alice"},
         {"pn-device-id", kDeviceId}}));
    const std::string file_bytes = support::slurp(earlier_file(profile.path()));
    {
        Session s(profile.path());
        await_page(s, kLightPage);
        if (HasFatalFailure()) return;
        await_element(s, row_titled("旧版模板"));  // taken over from the earlier version
        click_element(s, "[data-action=user-menu]");
        click_element(s, "[data-action=open-profile]");
        click_element(s, "[data-action=clear-cache]");
        click_element(s, ".dialog-btn--confirm");
        await_element(s, "[data-testid=toast]");
        // The page starts again with the presets, still signed in (its consent question comes back).
        await_element(s, row_titled("界面优化"));
        await_window(s, kLightPage);
        if (HasFatalFailure()) return;
        EXPECT_FALSE(s.app.element_rect(row_titled("旧版模板")).has_value());
        await_element(s, "[data-action=user-menu]");
        quit_from_tray(s);
    }
    expect_cleared(read_storage(profile.path()));
    {
        Session s(profile.path());
        await_page(s, kLightPage);
        if (HasFatalFailure()) return;
        await_element(s, row_titled("界面优化"));
        await_element(s, "[data-action=user-menu]");
        quit_from_tray(s);
    }
    expect_cleared(read_storage(profile.path()));
    EXPECT_TRUE(support::slurp(earlier_file(profile.path())) == file_bytes)
        << "the earlier version's file changed";
}

}  // namespace
