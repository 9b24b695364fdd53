// The page's storage through the real command channel: the whole store crosses to a real page at start
// as the host keeps it (characters beyond the BMP, U+FEFF, NUL, bytes that are not UTF-8), writes that
// cannot be made are answered with their error while the program goes on, and what the page writes as it
// is left at the end reaches the disk before the program is gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "harness.h"
#include "storage/database.h"
#include "storage/opening.h"

namespace {

namespace fs = std::filesystem;
using shell::Json;

std::string database_in(const std::string& host_dir) { return host_dir + "/data/" + storage::kDatabaseName; }

TEST(PageStorageChannel, EveryTextReachesThePageAsTheHostKeepsIt) {
    support::TempDir dir;
    const std::string host_dir = dir.path() + "/host";
    fs::create_directories(host_dir + "/data");
    std::string big;
    for (int i = 0; i < 100'000; ++i) big += "中文\U0001F642\uFEFFabc\n";
    {
        // As an earlier run left it; a damaged file's salvage may hold bytes that are not UTF-8.
        storage::Connection db(database_in(host_dir), storage::Access::Plain);
        db.create_schema();
        db.apply({{"plenoras-v1", "[{\"title\":\"模板😀\",\"content\":\"a\\nb\"}]"},
                  {"pn-键🔑", "\uFEFF前\uFEFF后\uFEFF"},
                  {"pn-empty", ""},
                  {"", "the empty key"},
                  {"pn-nul", std::string("a\0b", 3)},
                  {"pn-bad\xff", "x\xc3(\xed\xa0\x80\xf0\x9f\x99z"},
                  {"pn-big", big}},
                 true);
    }
    auto f =
        harness::build_program_app("commands.html?t=storage", {.host_dir = host_dir, .page_storage = true});
    ASSERT_TRUE(f.app);
    Json r = f.wait_for_report();
    EXPECT_EQ(r["whole"], true) << r.dump().substr(0, 500);
    EXPECT_EQ(r["notices"], Json::array());
    const Json& items = r["items"];
    EXPECT_EQ(items.size(), 7u);
    EXPECT_EQ(items["plenoras-v1"], "[{\"title\":\"模板😀\",\"content\":\"a\\nb\"}]");
    EXPECT_EQ(items["pn-键🔑"], "\uFEFF前\uFEFF后\uFEFF");
    EXPECT_EQ(items["pn-empty"], "");
    EXPECT_EQ(items[""], "the empty key");
    EXPECT_EQ(items["pn-nul"], std::string("a\0b", 3));
    // Each byte that is not part of a character is one U+FFFD.
    EXPECT_EQ(items["pn-bad\uFFFD"], "x\uFFFD(\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDz");
    EXPECT_TRUE(items["pn-big"] == big) << "the large text changed";
}

TEST(PageStorageChannel, WritesThatCannotBeMadeAreAnsweredWithTheirErrorAndNoKeyGetsAnothersText) {
    support::TempDir dir;
    const std::string host_dir = dir.path() + "/host";
    {
        auto f = harness::build_program_app("commands.html?t=writes",
                                            {.host_dir = host_dir, .page_storage = true});
        ASSERT_TRUE(f.app);
        Json r = f.wait_for_report();
        ASSERT_TRUE(r.contains("refused")) << r.dump();
        for (const auto& [name, answers] : r["refused"].items()) {
            const Json& last = answers.is_array() ? answers.back() : answers;
            EXPECT_NE(last.value("err", "").find("写入本地存储失败"), std::string::npos)
                << name << ": " << last;
        }
        EXPECT_NE(r["refused"]["manyParts"].value("err", "").find("[too-large]"), std::string::npos);
        // The first write is cut off by the second: it is refused whole; the second is made.
        const Json& i = r["interleaved"];
        EXPECT_EQ(i[0], (Json{{"ok", nullptr}}));
        EXPECT_EQ(i[1], (Json{{"ok", nullptr}}));
        EXPECT_TRUE(i[2].contains("err")) << i[2];
        EXPECT_EQ(i[3], (Json{{"ok", nullptr}}));
        EXPECT_EQ(r["after"], (Json{{"ok", nullptr}}));
        f.app->exit(0);
        EXPECT_EQ(f.app->run([](shell::App&, const shell::RunEvent&) {}), 0);
    }
    storage::Connection db(database_in(host_dir), storage::Access::ReadOnly);
    EXPECT_EQ(db.read_items(), (storage::Items{{"pn-after", "stored"}, {"pn-b", std::string(100, 'b')}}));
}

// The storage crosses in pieces: a page reloaded while it fetches them gets the whole storage again, and
// what was kept for the page before is let go.
TEST(PageStorageChannel, APageReloadedWhileItFetchesTheStorageGetsItWholeAgain) {
    support::TempDir dir;
    const std::string host_dir = dir.path() + "/host";
    fs::create_directories(host_dir + "/data");
    std::string big;
    for (int i = 0; big.size() < (5u << 20); ++i) big += "模板 " + std::to_string(i) + " \U0001F642 text\n";
    {
        storage::Connection db(database_in(host_dir), storage::Access::Plain);
        db.create_schema();
        db.apply({{"pn-big", big}, {"pn-small", "1"}}, true);
    }
    auto f = harness::build_program_app("commands.html?t=storageReload",
                                        {.host_dir = host_dir, .page_storage = true});
    ASSERT_TRUE(f.app);
    Json r = f.wait_for_report();
    ASSERT_FALSE(r.contains("crash")) << r.dump();
    EXPECT_GE(r["before"], 5);
    EXPECT_EQ(r["leftPiece"].value("err", std::string("(a piece)")), "answer:piece: no such answer or piece");
    EXPECT_EQ(r["whole"], true);
    EXPECT_EQ(r["items"].size(), 2u);
    EXPECT_TRUE(r["items"]["pn-big"] == big) << "the large text changed";
    EXPECT_EQ(r["items"]["pn-small"], "1");
}

TEST(PageStorageChannel, WhatThePageWritesAsItIsLeftAtTheEndIsStored) {
    // How long the page's exit handler works before it writes: 3 s is a large library on a loaded
    // machine, longer than the leave used to be allowed.
    for (const char* busy : {"0", "3000"}) {
        SCOPED_TRACE(busy);
        support::TempDir dir;
        const std::string host_dir = dir.path() + "/host";
        {
            auto f =
                harness::build_program_app(std::string("commands.html?t=leave&value=left-9b2e&busy=") + busy,
                                           {.host_dir = host_dir, .page_storage = true});
            ASSERT_TRUE(f.app);
            ASSERT_EQ(f.wait_for_report(), (Json{{"ready", true}}));
            f.app->exit(0);
            EXPECT_EQ(f.app->run([](shell::App&, const shell::RunEvent&) {}), 0);
        }
        storage::Connection db(database_in(host_dir), storage::Access::ReadOnly);
        EXPECT_EQ(db.read_items()["pn-left"], "left-9b2e");
    }
}

}  // namespace
