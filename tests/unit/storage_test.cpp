// The page's storage kept by the host, driven through the program's own command table: writes in the
// order the page sends them, a clean close, the first start over WebKit's old storage, damaged files
// kept aside, a folder that is not the user's, and a write that fails being made with the next one.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/dispatcher.h"
#include "file_size_limit.h"
#include "host/host.h"
#include "shell/dirs.h"
#include "shell/reply.h"
#include "storage/commands.h"
#include "storage/load_answer.h"
#include "storage/webkit_import.h"
#include "storage_program.h"
#include "support/files.h"
#include "temp_root.h"

namespace {

using support::listing;
using support::slurp;

namespace fs = std::filesystem;
using host::Json;

using test::change_in_log;
using test::Program;
using test::read_answer;
using test::TempRoot;

Json items_of(Program& p) { return p.load()["items"]; }

TEST(PageStorage, WritesAreMadeInTheOrderSentAndSurviveAClose) {
    TempRoot root;
    const std::string text = std::string("模板 😀\uFEFF tab\there, nul:") + '\0' + "end";
    {
        Program p(root.path());
        EXPECT_EQ(p.load(), (Json{{"items", Json::object()}, {"notices", Json::array()}}));
        // Sent without waiting for answers, as the page sends them.
        std::vector<std::future<shell::ReplyOutcome>> answers;
        for (int i = 0; i < 200; ++i)
            answers.push_back(p.send("storage_set_item", {{"key", "n"}, {"value", std::to_string(i)}}));
        answers.push_back(p.send("storage_set_item", {{"key", "gone"}, {"value", "x"}}));
        answers.push_back(p.send("storage_remove_item", {{"key", "gone"}}));
        answers.push_back(p.send("storage_set_item", {{"key", "plenoras-v1"}, {"value", text}}));
        for (auto& a : answers) EXPECT_EQ(a.get().index(), 0u);

        auto refused = p.send("storage_set_item", {{"key", "k"}}).get();
        ASSERT_EQ(refused.index(), 1u);
        EXPECT_EQ(
            std::get<1>(refused).message,
            "invalid args `value` for command `storage_set_item`: command storage_set_item missing required "
            "key value");
    }
    // Closed cleanly: the log is folded into the file.
    const fs::path data = root.path() / "data";
    EXPECT_EQ(listing(data), (std::set<std::string>{"storage.sqlite3"}));
    Program again(root.path());
    EXPECT_EQ(items_of(again), (Json{{"n", "199"}, {"plenoras-v1", text}}));
    again.close();
    EXPECT_EQ(again.set("n", "200"), "写入本地存储失败: 本地存储已关闭");
}

// WebKit's local-storage file as earlier versions left it: ItemTable, values UTF-16LE.
void write_webkit_file(const fs::path& file,
                       const std::vector<std::pair<std::string, std::u16string>>& rows) {
    fs::create_directories(file.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_exec(
        db,
        "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB NOT NULL ON CONFLICT "
        "FAIL)",
        nullptr, nullptr, nullptr);
    for (const auto& [key, value] : rows) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO ItemTable VALUES (?, ?)", -1, &s, nullptr);
        sqlite3_bind_text(s, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        std::string bytes;
        for (char16_t u : value) bytes += {static_cast<char>(u & 0xff), static_cast<char>(u >> 8)};
        sqlite3_bind_blob(s, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
}

// The first load's answer is made as soon as the file is open; writes handed in before the load must be
// in it all the same. What the user is told about the start comes with the first answer only, except a
// notice that stays until the page says it was shown (a damaged file set aside): with every answer, and
// at every start, until then.
TEST(PageStorage, TheFirstLoadSeesTheWritesSentBeforeItAndNoticesStayUntilShown) {
    TempRoot root;
    {
        Program p(root.path());
        EXPECT_EQ(p.set("a", "1"), "");
        EXPECT_EQ(p.set("b", "1"), "");
    }
    fs::resize_file(root.path() / "data/storage.sqlite3", 0);  // damaged: the start has a notice
    {
        Program p(root.path());
        auto write = p.send("storage_set_item", {{"key", "a"}, {"value", "2"}});
        auto remove = p.send("storage_remove_item", {{"key", "b"}});
        Json first = p.load();
        EXPECT_EQ(write.get().index(), 0u);
        EXPECT_EQ(remove.get().index(), 0u);
        EXPECT_EQ(first["items"]["a"], "2");
        EXPECT_FALSE(first["items"].contains("b"));
        EXPECT_EQ(first["notices"].size(), 1u) << first["notices"];
        Json second = p.load();
        EXPECT_EQ(second["items"], first["items"]);
        EXPECT_EQ(second["notices"], first["notices"]);
    }
    {
        Program unseen(root.path());
        Json notices = unseen.load()["notices"];
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0]["kind"], "damaged");
        EXPECT_EQ(unseen.shown(notices[0]), "");
        EXPECT_EQ(unseen.load()["notices"], Json::array());
    }
    Program seen(root.path());
    EXPECT_EQ(seen.load()["notices"], Json::array());
}

TEST(PageStorage, TheFirstStartImportsEveryKeyOfTheEarlierStorageAndLeavesItUntouched) {
    TempRoot root;
    const fs::path legacy = shell::local_storage_file(shell::web_data_dir((root.path() / "data").string()));
    std::u16string big;
    for (int i = 0; i < 250'000; ++i) big += u"中文\U0001F642\uFEFFabc";  // 8 units: 2,000,000 in all
    std::string big8;
    for (int i = 0; i < 250'000; ++i) big8 += "中文\U0001F642\uFEFFabc";
    write_webkit_file(legacy, {{"plenoras-v1", u"[{\"title\":\"模板😀\"}]"},
                               {"pn-键🔑", u"\uFEFF前\uFEFF后\uFEFF"},
                               {"pn-big", big},
                               {"pn-empty", u""},
                               {"pn-lone", u"a\xD800z"}});
    const std::string before = slurp(legacy);
    const auto stamp = fs::last_write_time(legacy);
    const auto files = listing(legacy.parent_path());

    {
        Program p(root.path());
        Json items = items_of(p);
        EXPECT_EQ(items.size(), 5u);
        EXPECT_EQ(items["plenoras-v1"], "[{\"title\":\"模板😀\"}]");
        EXPECT_EQ(items["pn-键🔑"], "\uFEFF前\uFEFF后\uFEFF");
        EXPECT_TRUE(items["pn-big"] == big8) << "the 2,000,000-character value changed";
        EXPECT_EQ(items["pn-empty"], "");
        EXPECT_EQ(items["pn-lone"], "a\uFFFDz");  // a lone surrogate is no character
        EXPECT_EQ(p.set("pn-dark", "1"), "");
    }
    EXPECT_EQ(slurp(legacy), before);
    EXPECT_EQ(fs::last_write_time(legacy), stamp);
    EXPECT_EQ(listing(legacy.parent_path()), files);

    // Imported once: later starts read their own database, whatever the old file says.
    write_webkit_file(legacy, {{"pn-dark", u"0"}});
    Program later(root.path());
    EXPECT_EQ(items_of(later)["pn-dark"], "1");
}

TEST(PageStorage, TextsCrossToThePageAsUTF8WithTheirLengthsInUTF16Units) {
    struct Case {
        std::string text, sent;
        std::size_t units;
    };
    const Case cases[] = {
        {"", "", 0},
        {"plain \"quoted\" \\ \n", "plain \"quoted\" \\ \n", 18},
        {std::string("nul\0end", 7), std::string("nul\0end", 7), 7},
        {"中文 😀 \uFEFF", "中文 😀 \uFEFF", 7},  // the emoji counts two
        // Bytes that are not UTF-8 (a salvaged file may hold some) become U+FFFD, one per byte.
        {"a\xff\xc3(\xed\xa0\x80z", "a\uFFFD\uFFFD(\uFFFD\uFFFD\uFFFDz", 8},
    };
    for (const auto& c : cases) {
        std::string out = "x";
        EXPECT_EQ(storage::append_utf8(out, c.text), c.units) << c.text;
        EXPECT_EQ(out, "x" + c.sent);
    }
    Json notices = Json::array({{{"kind", "damaged"}, {"path", "/a\nb"}}});
    EXPECT_EQ(read_answer(storage::load_answer({{"k", "v😀"}, {"键", ""}}, notices)),
              (Json{{"items", {{"k", "v😀"}, {"键", ""}}}, {"notices", notices}}));
}

TEST(PageStorage, UTF16DecodingKeepsEveryCharacter) {
    auto le = [](std::u16string s) {
        std::string b;
        for (char16_t u : s) b += {static_cast<char>(u & 0xff), static_cast<char>(u >> 8)};
        return b;
    };
    EXPECT_EQ(storage::utf16le_to_utf8(le(u"a\u00e9\u4e2d\U0001F600\uFEFF")),
              "a\u00e9\u4e2d\U0001F600\uFEFF");
    EXPECT_EQ(storage::utf16le_to_utf8(le(u"\xDC00x\xD83D")), "\uFFFDx\uFFFD");
    EXPECT_EQ(storage::utf16le_to_utf8(le(u"ab") + "c"), "ab");
}

// A library big enough to span many pages of the file.
void fill(const fs::path& root) {
    Program p(root);
    std::vector<std::future<shell::ReplyOutcome>> answers;
    for (int i = 0; i < 300; ++i)
        answers.push_back(p.send("storage_set_item",
                                 {{"key", "k" + std::to_string(i)}, {"value", std::string(1000, 'x')}}));
    ASSERT_EQ(p.set("plenoras-v1", "[" + std::string(100'000, ' ') + "]"), "");
    for (auto& a : answers) ASSERT_EQ(a.get().index(), 0u);
}

void overwrite_page_40(const fs::path& f) {
    std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(4096 * 40);
    io << std::string(4096, '\x5a');
}

TEST(PageStorage, ADamagedDatabaseIsKeptAsideAndTheLibraryIsNotReplacedByPresets) {
    struct Damage {
        const char* name;
        void (*apply)(const fs::path&);
        bool some_recovered;
    };
    const Damage damages[] = {
        {"zero length", [](const fs::path& f) { fs::resize_file(f, 0); }, false},
        {"truncated", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }, true},
        {"random bytes",
         [](const fs::path& f) {
             std::mt19937 rng(7);
             std::string noise(fs::file_size(f), '\0');
             for (auto& c : noise) c = static_cast<char>(rng());
             std::ofstream(f, std::ios::binary) << noise;
         },
         false},
        {"one page overwritten", overwrite_page_40, true},
        // Its log must not be moved into it before it is set aside: both are kept as they were.
        {"one page overwritten, the last change in the log",
         [](const fs::path& f) {
             change_in_log(f);
             overwrite_page_40(f);
         },
         true},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        TempRoot root;
        fill(root.path());
        const fs::path file = root.path() / "data/storage.sqlite3";
        damage.apply(file);
        const std::string damaged = slurp(file);
        const std::string log = slurp(file.string() + "-wal");
        {
            Program p(root.path());
            Json loaded = p.load();
            ASSERT_EQ(loaded["notices"].size(), 1u) << loaded["notices"];
            const Json& notice = loaded["notices"][0];
            EXPECT_EQ(notice["kind"], "damaged");
            const std::string kept = notice["path"];
            EXPECT_TRUE(
                std::regex_match(kept, std::regex(".*/data/storage\\.sqlite3\\.damaged-\\d{8}-\\d{6}")))
                << kept;
            EXPECT_EQ(slurp(kept), damaged) << "the damaged file must be kept as it was";
            EXPECT_EQ(slurp(kept + "-wal"), log) << "its log must be kept as it was";
            if (!log.empty()) {
                EXPECT_EQ(loaded["items"]["pn-in-log"], "1") << "what the log held is recovered";
            }
            // A library existed: the page must not seed the presets over it.
            EXPECT_EQ(loaded["items"]["pn-presets-seeded"], "1");
            EXPECT_EQ(loaded["items"].size() > 1, damage.some_recovered) << loaded["items"].size();
            EXPECT_EQ(notice["recovered"], loaded["items"].size() - 1);
            EXPECT_EQ(p.set("after", "1"), "");
        }
        Program again(root.path());
        Json loaded = again.load();
        EXPECT_EQ(loaded["notices"].size(), 1u) << "not shown yet: " << loaded["notices"];
        EXPECT_EQ(loaded["items"]["after"], "1");
        EXPECT_EQ(loaded["items"]["pn-presets-seeded"], "1");
    }
}

TEST(PageStorage, AFolderThatIsNotTheUsersIsReadAndNothingIsWrittenIntoIt) {
    TempRoot root;
    fill(root.path());
    const fs::path data = root.path() / "data";
    if (::geteuid() != 0 || ::chown(data.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "needs root to chown";
    const auto files = listing(data);
    const std::string bytes = slurp(data / "storage.sqlite3");
    {
        Program p(root.path());
        Json loaded = p.load();
        EXPECT_EQ(loaded["notices"],
                  (Json::array({{{"kind", "folder"}, {"path", data.string()}, {"reason", "foreign"}}})));
        EXPECT_EQ(loaded["items"].size(), 302u);  // the library, and the presets counted as seeded
        EXPECT_EQ(p.set("k1", "changed"), "写入本地存储失败 [folder-foreign]: 数据文件夹不属于当前用户");
        // The page's view keeps what it wrote; nothing reached the folder.
        EXPECT_EQ(items_of(p)["k1"], "changed");
    }
    EXPECT_EQ(listing(data), files);
    EXPECT_EQ(slurp(data / "storage.sqlite3"), bytes);
}

// Kills this process (kill -9) at its first write into the database file itself, once armed: with the
// write-ahead log the file is written only by a checkpoint, which moves the log into it, so the kill lands
// right after the commit before it. Through SQLite's table of system calls; every other write goes on to
// the file system as it would.
namespace kill_at_checkpoint {

struct stat armed {};
sqlite3_syscall_ptr real_write, real_pwrite, real_pwrite64;

void kill_if_into_file(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_dev == armed.st_dev && st.st_ino == armed.st_ino) ::raise(SIGKILL);
}
ssize_t on_write(int fd, const void* bytes, size_t n) {
    kill_if_into_file(fd);
    return reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(real_write)(fd, bytes, n);
}
ssize_t on_pwrite(int fd, const void* bytes, size_t n, off_t at) {
    kill_if_into_file(fd);
    return reinterpret_cast<ssize_t (*)(int, const void*, size_t, off_t)>(real_pwrite)(fd, bytes, n, at);
}
ssize_t on_pwrite64(int fd, const void* bytes, size_t n, off64_t at) {
    kill_if_into_file(fd);
    return reinterpret_cast<ssize_t (*)(int, const void*, size_t, off64_t)>(real_pwrite64)(fd, bytes, n, at);
}

void arm(const fs::path& file) {
    ASSERT_EQ(::stat(file.c_str(), &armed), 0);
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    const std::pair<const char*, sqlite3_syscall_ptr> ours[] = {
        {"write", reinterpret_cast<sqlite3_syscall_ptr>(&on_write)},
        {"pwrite", reinterpret_cast<sqlite3_syscall_ptr>(&on_pwrite)},
        {"pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(&on_pwrite64)},
    };
    sqlite3_syscall_ptr* reals[] = {&real_write, &real_pwrite, &real_pwrite64};
    for (std::size_t i = 0; i < std::size(ours); ++i) {
        *reals[i] = vfs->xGetSystemCall(vfs, ours[i].first);
        if (*reals[i]) vfs->xSetSystemCall(vfs, ours[i].first, ours[i].second);
    }
}

}  // namespace kill_at_checkpoint

// An encrypting save, and the process killed right after its commit, before it moved the log into the
// file and emptied it: the next start does that, so no byte of the template's plain text (its drafts in
// the log's earlier frames, its first text in the file's pages) is on the disk while it runs.
TEST(PageStorage, NoPlainTextOutlivesAKillRightAfterAnEncryptingSave) {
    TempRoot root;
    const fs::path file = root.path() / "data/storage.sqlite3";
    // Long enough to take pages of its own beyond its row's, the mark on each.
    std::string secret;
    for (int i = 0; i < 400; ++i) secret += "PLAIN-9f3c-SECRET ";
    auto library = [](const std::string& content, bool locked) {
        Json out = Json::array();
        for (int id = 1; id <= 3; ++id)
            out.push_back({{"id", id}, {"title", "t"}, {"content", "c"}, {"count", 0}});
        out[1]["content"] = content;
        if (locked) out[1]["isEncrypted"] = true;
        return out.dump();
    };
    const std::string locked = library("zvn3:c2FsdA==:aXY=:Y2lwaGVy", true);
    {
        Program p(root.path());
        ASSERT_EQ(p.set("plenoras-v1", library(secret, false)), "");  // closed: in the file
    }
    std::fflush(stdout);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Program p(root.path());
        for (int i = 0; i < 3; ++i)  // typed in the edit panel: drafts in the log
            if (!p.set("plenoras-v1", library(secret + std::to_string(i), false)).empty()) ::_exit(1);
        kill_at_checkpoint::arm(file);
        p.set("plenoras-v1", locked);
        ::_exit(2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "not killed at the checkpoint: " << status;
    auto on_disk = [&] { return slurp(file) + slurp(file.string() + "-wal"); };
    ASSERT_NE(on_disk().find("PLAIN-9f3c"), std::string::npos) << "the kill left no plain text to remove";

    Program next(root.path());
    EXPECT_EQ(items_of(next)["plenoras-v1"], locked) << "the encrypting save is lost";
    EXPECT_EQ(on_disk().find("PLAIN-9f3c"), std::string::npos) << "the plain text is still on the disk";
}

using test::FileSizeLimit;

TEST(PageStorage, AWriteThatFailedIsMadeWithTheNextOneThatSucceeds) {
    TempRoot root;
    Program p(root.path());
    ASSERT_EQ(p.set("pn-dark", "1"), "");
    {
        FileSizeLimit full(64 * 1024);
        // (A file grown beyond the limit fails as an I/O error; a full disk as "database or disk is full".)
        EXPECT_TRUE(p.set("plenoras-v1", std::string(200'000, 'a')).starts_with("写入本地存储失败 ["));
        EXPECT_NE(p.set("pn-sort-mode", "custom"), "");
        // The page's view is what it wrote, even while the disk refuses it.
        EXPECT_EQ(items_of(p)["pn-sort-mode"], "custom");
    }
    EXPECT_EQ(p.set("pn-dark", "0"), "");
    p.close();
    Program again(root.path());
    EXPECT_EQ(
        items_of(again),
        (Json{{"plenoras-v1", std::string(200'000, 'a')}, {"pn-sort-mode", "custom"}, {"pn-dark", "0"}}));
}

TEST(PageStorage, WhatFailedIsWrittenAtTheEndWhenThereIsRoomAgain) {
    TempRoot root;
    {
        Program p(root.path());
        ASSERT_EQ(p.set("pn-dark", "1"), "");
        {
            FileSizeLimit full(64 * 1024);
            EXPECT_NE(p.set("plenoras-v1", std::string(200'000, 'a')), "");
        }
        p.close();  // at once: before the store's own next try
    }
    Program again(root.path());
    EXPECT_EQ(items_of(again), (Json{{"pn-dark", "1"}, {"plenoras-v1", std::string(200'000, 'a')}}));
}

}  // namespace
