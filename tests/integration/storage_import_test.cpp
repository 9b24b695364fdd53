// The first start of this version over a profile of an earlier one: WebKit itself writes its local-storage
// file (a real web view, the hard cases of text, a value of 2 MB as WebKit keeps it: 1,000,000 UTF-16
// units), and the host's store imports every key of it, character for character, without changing the
// file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "harness.h"
#include "shell/dirs.h"
#include "storage/store.h"
#include "support/files.h"

namespace {

using support::listing;
using support::slurp;

namespace fs = std::filesystem;
using shell::Json;

// The keys in WebKit's local-storage file so far, its log included (none while there is no table yet):
// read only, beside WebKit's own connection.
int keys_in(const fs::path& file) {
    sqlite3* db = nullptr;
    int keys = 0;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* count = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM ItemTable", -1, &count, nullptr) == SQLITE_OK &&
            sqlite3_step(count) == SQLITE_ROW)
            keys = sqlite3_column_int(count, 0);
        sqlite3_finalize(count);
    }
    sqlite3_close(db);
    return keys;
}

TEST(EarlierStorage, EveryKeyOfWebKitsOwnFileIsImportedAndTheFileLeftAsItWas) {
    support::TempDir dir;
    const fs::path data = fs::path(dir.path()) / "data";
    const std::string web = shell::web_data_dir(data.string());
    const fs::path file = shell::local_storage_file(web);
    {
        auto f =
            harness::build_fixture_app(harness::fixture_context("index.html?t=legacy"), {.data_dir = web});
        ASSERT_TRUE(f) << f.error();
        ASSERT_EQ(f.value().wait_for_report(), (Json{{"stored", 4}, {"big", 1'000'000}}));
        // WebKit writes its file a while after the page stored (a busy machine has seen the program end
        // with two of the four keys in it): the earlier version's file is one WebKit had finished.
        EXPECT_TRUE(support::pump_until([&] { return keys_in(file) == 4; })) << keys_in(file) << " keys";
        f.value().app->exit(0);
        EXPECT_EQ(f.value().app->run([](shell::App&, const shell::RunEvent&) {}), 0);
    }
    ASSERT_TRUE(fs::exists(file)) << "WebKit wrote no storage file";
    const std::string bytes = slurp(file);
    const auto files = listing(file.parent_path());

    std::string big;
    for (int i = 0; i < 125'000; ++i) big += "中文\U0001F642\uFEFFabc";
    // Opened (the first start: the import) and closed.
    storage::Store(storage::StoragePaths{data, {}, file}).close();
    storage::Connection db((data / storage::kDatabaseName).string(), storage::Access::Plain);
    const storage::Items items = db.read_items();
    EXPECT_EQ(items.size(), 4u);
    EXPECT_EQ(items.at("plenoras-v1"), "[{\"title\":\"模板😀\"}]");
    EXPECT_EQ(items.at("pn-键🔑"), "\uFEFF前\uFEFF后\uFEFF");
    EXPECT_TRUE(items.at("pn-big") == big) << "the 2 MB value changed";
    EXPECT_EQ(items.at("pn-empty"), "");
    EXPECT_EQ(slurp(file), bytes);
    EXPECT_EQ(listing(file.parent_path()), files);
}

}  // namespace
