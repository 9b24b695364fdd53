// The page's storage when its file is damaged, held by another program or cannot be written, driven
// through the program's own command table: a recovery killed at each of its steps or stopped by a full
// disk (a real one: a small tmpfs in a mount namespace of a child process), a damaged file kept aside with
// no store beside it, a lock of the sqlite3 command at start, the causes a failed write names, and the
// modes of what the store makes.
#include "storage/recovery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "storage/database.h"
#include "storage_program.h"
#include "support/files.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "temp_root.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::listing;
using support::slurp;
using test::Json;
using test::Program;
using test::TempRoot;

constexpr int kTemplates = 200;

fs::path database_in(const fs::path& root) { return root / "data/storage.sqlite3"; }

std::string library_text(int n) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i)
        out.push_back({{"id", 1'700'000'000'000 + i},
                       {"title", "模板 " + std::to_string(i)},
                       {"content", "第" + std::to_string(i) + "条 🙂 " + std::string(60 + i % 200, 'x')},
                       {"category", ""},
                       {"count", 0},
                       {"createdAt", 1'700'000'000'000},
                       {"updatedAt", 1'700'000'000'000}});
    return out.dump();
}

// A store of 200 templates and a few settings, written by the store itself, with one more change left in
// its log as a process killed before its checkpoint leaves it.
void fill(const fs::path& root) {
    {
        Program p(root);
        ASSERT_EQ(p.set("pn-categories", R"(["全部","客服话术"])"), "");
        ASSERT_EQ(p.set("plenoras-v1", library_text(kTemplates)), "");
        ASSERT_EQ(p.set("pn-presets-seeded", "1"), "");
    }
    test::change_in_log(database_in(root));
}

// One page in the middle of the file overwritten.
void damage(const fs::path& root) {
    const fs::path file = database_in(root);
    std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(static_cast<std::streamoff>(fs::file_size(file) / 4096 / 2) * 4096);
    io << std::string(4096, '\x5a');
}

std::size_t templates_in(const Json& items) {
    if (!items.contains("plenoras-v1")) return 0;
    Json library = Json::parse(items["plenoras-v1"].get<std::string>(), nullptr, false);
    return library.is_array() ? library.size() : 0;
}

// A start after the damage: the library is shown (nine in ten of the templates whose bytes survive one
// damaged page come back), the presets are not seeded over it, and the notice says where the damaged file
// is kept and how many templates came back.
void expect_recovered(const Json& loaded, const std::string& kind = "damaged") {
    const Json& items = loaded["items"];
    EXPECT_GE(templates_in(items), kTemplates * 9 / 10 - 3) << "the library is not shown";
    EXPECT_EQ(items.value("pn-in-log", ""), "1") << "the change in the log is lost";
    EXPECT_EQ(items.value("pn-categories", ""), R"(["全部","客服话术"])");
    EXPECT_EQ(items.value("pn-presets-seeded", ""), "1");
    ASSERT_EQ(loaded["notices"].size(), 1u) << loaded["notices"];
    const Json& notice = loaded["notices"][0];
    EXPECT_EQ(notice["kind"], kind);
    EXPECT_EQ(notice["templates"], templates_in(items));
    EXPECT_TRUE(std::regex_match(notice["path"].get<std::string>(),
                                 std::regex(".*/data/storage\\.sqlite3\\.damaged-\\d{8}-\\d{6}")))
        << notice["path"];
}

// The data folder holds the store and the damaged file under its aside name, with its side files: no
// marker, no copy half made, no log beside the store that is not its own.
void expect_only_store_and(const fs::path& root, const fs::path& aside) {
    for (const auto& name : listing(root / "data")) {
        EXPECT_TRUE(name == "storage.sqlite3" || name == aside.filename() ||
                    std::regex_match(name, std::regex(aside.filename().string() + "-(wal|shm)")))
            << name;
    }
}

// --- a log with committed changes past a damaged part -------------------------------------------------

// Ten templates far apart in the library (on different pages of the file) are edited in turn, five times
// each: edit k gives template (k % 10) * 20 its version k / 10 + 1.
constexpr int kEdits = 50;
constexpr int kEdited = 10;

std::string edited_library(int edits) {
    Json library = Json::parse(library_text(kTemplates));
    for (int k = 0; k < edits; ++k)
        library[(k % kEdited) * 20]["content"] = "修改 " + std::to_string(k / kEdited + 1) + " ✓";
    return library.dump();
}

// The version of each edited template the library shows (0: as first stored, -1: missing).
std::vector<int> versions_in(const Json& items) {
    std::vector<int> versions(kEdited, -1);
    Json library = Json::parse(items.value("plenoras-v1", "[]"), nullptr, false);
    if (!library.is_array()) return versions;
    for (const auto& t : library) {
        const long long i = t.value("id", 0LL) - 1'700'000'000'000;
        if (i < 0 || i % 20 != 0 || i / 20 >= kEdited) continue;
        const std::string content = t.value("content", "");
        versions[i / 20] = content.starts_with("修改 ") ? std::stoi(content.substr(7)) : 0;
    }
    return versions;
}

// The edits the library shows: every edit up to the version each template shows.
int edits_in(const std::vector<int>& versions) {
    int sum = 0;
    for (int v : versions) sum += std::max(v, 0);
    return sum;
}

// The library stored and closed (the file holds it), then 50 edits, each its own write, left in the log
// as a process killed after them leaves it.
void edits_in_log(const fs::path& root) {
    {
        Program p(root);
        ASSERT_EQ(p.set("plenoras-v1", library_text(kTemplates)), "");
        ASSERT_EQ(p.set("pn-presets-seeded", "1"), "");
    }
    std::fflush(stdout);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Program p(root);
        for (int k = 1; k <= kEdits; ++k)
            if (!p.set("plenoras-v1", edited_library(k)).empty()) ::_exit(1);
        ::raise(SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the edits were not made: " << status;
}

// Random bytes over `n` bytes of the file from `at` on.
void noise(const fs::path& file, std::size_t at, std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string bytes(n, '\0');
    for (auto& c : bytes) c = static_cast<char>(rng());
    std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(static_cast<std::streamoff>(at));
    io.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

fs::path log_in(const fs::path& root) { return database_in(root).string() + "-wal"; }

// 8 KiB of random bytes in the middle of the log.
void damage_log_middle(const fs::path& log) { noise(log, fs::file_size(log) / 2, 8192, 1); }

// What SQLite itself reads of the file and its log (on a copy: it would change them).
Json sqlite_reads(const fs::path& root) {
    support::TempDir copy("unit");
    const fs::path file = fs::path(copy.path()) / "copy.sqlite3";
    fs::copy_file(database_in(root), file);
    fs::copy_file(log_in(root), file.string() + "-wal");
    storage::Connection db(file.string(), storage::Access::Plain);
    return Json(db.read_items());
}

// A start after committed edits were left past a damaged part of the log: the notice names where the
// file and its log are kept and the templates that came back; every edit found is back, and no
// template shows an older version than SQLite itself reads.
void expect_edits_back(const Json& loaded, int least, const std::vector<int>& sqlite_versions = {}) {
    const std::vector<int> versions = versions_in(loaded["items"]);
    EXPECT_GE(edits_in(versions), least) << "edits lost";
    for (std::size_t t = 0; t < sqlite_versions.size(); ++t)
        EXPECT_GE(versions[t], sqlite_versions[t]) << "an older version of template " << t * 20 << " won";
    EXPECT_EQ(templates_in(loaded["items"]), static_cast<std::size_t>(kTemplates));
    ASSERT_EQ(loaded["notices"].size(), 1u) << loaded["notices"];
    const Json& notice = loaded["notices"][0];
    EXPECT_EQ(notice["kind"], "damaged");
    EXPECT_EQ(notice["templates"], kTemplates);
    EXPECT_TRUE(std::regex_match(notice["path"].get<std::string>(),
                                 std::regex(".*/data/storage\\.sqlite3\\.damaged-\\d{8}-\\d{6}")))
        << notice["path"];
}

// Runs `body` in a child process; what fails there is printed by the child and fails the test here.
// 77: the child could not set up what the test needs.
void in_child(const std::function<void()>& body) {
    std::fflush(stdout);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Never back into the test runner: the child ends here, whatever happens in it.
        try {
            body();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the child threw: " << e.what();
        }
        std::fflush(stdout);
        ::_exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace of our own here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed (above): " << status;
}

// In a child: a mount namespace of its own with a tmpfs of `size` over `dir`, holding what `dir` held.
void small_disk(const fs::path& dir, const std::string& size) {
    const fs::path stash = dir.string() + ".stash";
    fs::rename(dir, stash);
    fs::create_directory(dir);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0700").c_str()) != 0)
        ::_exit(77);
    fs::copy(stash, dir, fs::copy_options::recursive);
}

// Fills the disk of `dir` to the last block.
void fill_disk(const fs::path& dir) {
    std::ofstream out(dir / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (out.write(block.data(), block.size()) && out.flush()) {
    }
}

TEST(Recovery, ADamagedFileComesBackRecordByRecordAndIsKeptAsItWas) {
    TempRoot root;
    fill(root.path());
    damage(root.path());
    const std::string damaged = slurp(database_in(root.path()));
    const std::string log = slurp(database_in(root.path()).string() + "-wal");
    Json loaded;
    {
        Program p(root.path());
        loaded = p.load();
        expect_recovered(loaded);
    }
    const std::string kept = loaded["notices"][0]["path"];
    EXPECT_EQ(slurp(kept), damaged);
    EXPECT_EQ(slurp(kept + "-wal"), log);
    expect_only_store_and(root.path(), kept);
}

// SQLite reads a log up to the last commit before its first damaged frame and drops the rest silently:
// committed edits past a damaged part come back, record by record, the newest of each winning, with the
// file and its log kept as they were and the notice of a damaged file. A log torn at its end by a crash
// in the middle of a write is not damaged: no notice, nothing kept aside.
TEST(Recovery, CommittedChangesPastADamagedPartOfTheLogComeBack) {
    struct Case {
        const char* name;
        void (*apply)(const fs::path& log);
        int least;  // edits that must come back (of 50)
    };
    const Case cases[] = {
        {"8 KiB in the middle", damage_log_middle, 50},
        {"8 KiB at the start of the frames", [](const fs::path& log) { noise(log, 32, 8192, 2); }, 50},
        {"the log's header", [](const fs::path& log) { noise(log, 0, 32, 3); }, 50},
        {"three bad spots, one among the last edits",
         [](const fs::path& log) {
             const std::size_t size = fs::file_size(log);
             for (std::size_t at : {size / 4, size / 2, size * 9 / 10}) noise(log, at, 1024, at);
         },
         47},
        // The last write was cut off in the middle (its frame half written): a crash, not a damage.
        {"torn at its end", [](const fs::path& log) { noise(log, fs::file_size(log) - 2000, 2000, 4); }, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        edits_in_log(root.path());
        ASSERT_EQ(edits_in(versions_in(sqlite_reads(root.path()))), kEdits) << "the fixture is not as meant";
        c.apply(log_in(root.path()));
        const std::string file = slurp(database_in(root.path()));
        const std::string log = slurp(log_in(root.path()));
        const std::vector<int> sqlite_versions = versions_in(sqlite_reads(root.path()));
        Json loaded;
        {
            Program p(root.path());
            loaded = p.load();
            if (c.least < 0) {
                EXPECT_EQ(loaded["notices"], Json::array());
                EXPECT_EQ(versions_in(loaded["items"]), sqlite_versions);
                EXPECT_EQ(edits_in(sqlite_versions), kEdits - 1);
            } else {
                EXPECT_LT(edits_in(sqlite_versions), c.least) << "SQLite alone reads them all";
                expect_edits_back(loaded, c.least, sqlite_versions);
            }
            EXPECT_EQ(p.set("after", "1"), "");
        }
        if (c.least < 0) {
            EXPECT_EQ(listing(root.path() / "data"), std::set<std::string>{"storage.sqlite3"});
            continue;
        }
        if (loaded["notices"].empty()) continue;
        const std::string kept = loaded["notices"][0]["path"];
        EXPECT_EQ(slurp(kept), file) << "the file is not kept as it was";
        EXPECT_EQ(slurp(kept + "-wal"), log) << "its log is not kept as it was";
        expect_only_store_and(root.path(), kept);
        Program again(root.path());
        Json later = again.load();
        EXPECT_EQ(later["notices"], loaded["notices"]) << "the notice was not kept until it is shown";
        EXPECT_EQ(versions_in(later["items"]), versions_in(loaded["items"]));
        EXPECT_EQ(later["items"].value("after", ""), "1");
    }
}

// The step at which the child kills itself (kill -9 of the whole process).
std::string stop_at;

TEST(Recovery, AKillAtAnyStepOfTheRecoveryLosesNothingAndTheNextStartGoesOn) {
    struct Damage {
        const char* name;
        void (*make)(const fs::path& root);
        void (*expect)(const Json& loaded);
    };
    const Damage damages[] = {
        {"a damaged page",
         [](const fs::path& root) {
             fill(root);
             damage(root);
         },
         [](const Json& loaded) { expect_recovered(loaded); }},
        {"a damaged log",
         [](const fs::path& root) {
             edits_in_log(root);
             damage_log_middle(log_in(root));
         },
         [](const Json& loaded) { expect_edits_back(loaded, kEdits); }},
    };
    for (const auto& kind : damages)
        for (const char* step : {"marker", "aside", "log", "copy-begun", "copy", "swap", "done"}) {
            SCOPED_TRACE(std::string(kind.name) + ", " + step);
            TempRoot root;
            kind.make(root.path());
            const std::string damaged = slurp(database_in(root.path()));
            const std::string log = slurp(log_in(root.path()));
            stop_at = step;
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                storage::set_recovery_step_hook(+[](const char* s) {
                    if (stop_at == s) ::raise(SIGKILL);
                });
                try {
                    Program p(root.path());
                    p.load();
                } catch (...) {
                }
                ::_exit(0);
            }
            int status = 0;
            ::waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the step was not reached";
            // The damaged file and its log are on the disk under one of their names, whatever the moment.
            bool kept = false, log_kept = log.empty();
            for (const auto& name : listing(root.path() / "data")) {
                const std::string bytes = slurp(root.path() / "data" / name);
                kept = kept || bytes == damaged;
                log_kept = log_kept || bytes == log;
            }
            EXPECT_TRUE(kept) << "the damaged file is gone";
            EXPECT_TRUE(log_kept) << "its log is gone";

            Json loaded;
            {
                Program next(root.path());
                loaded = next.load();
                kind.expect(loaded);
                EXPECT_EQ(next.set("after", "1"), "");
            }
            const std::string kept_as = loaded["notices"][0].value("path", "");
            EXPECT_EQ(slurp(kept_as), damaged);
            EXPECT_EQ(slurp(kept_as + "-wal"), log);
            expect_only_store_and(root.path(), kept_as);
            Program later(root.path());
            EXPECT_EQ(later.load()["items"].value("after", ""), "1");
        }
}

TEST(Recovery, AStartThatFindsAKeptDamagedFileAndNoStoreRecoversFromIt) {
    TempRoot root;
    fill(root.path());
    damage(root.path());
    // As an earlier version left it when it ended between setting the file aside and making a new one.
    const fs::path file = database_in(root.path());
    const std::string aside = file.string() + ".damaged-20250301-101500";
    fs::rename(file, aside);
    fs::copy_file(file.string() + "-wal", aside + "-wal");
    // Its log also left at the store's name: never replayed into the new file, and kept.
    const std::string stray = slurp(file.string() + "-wal");
    Json loaded;
    {
        Program p(root.path());
        loaded = p.load();
        expect_recovered(loaded, "aside");
    }
    EXPECT_EQ(loaded["notices"][0]["path"], aside);
    bool kept = false;
    for (const auto& name : listing(root.path() / "data"))
        kept = kept || (name.starts_with("storage.sqlite3-wal.damaged-") &&
                        slurp(root.path() / "data" / name) == stray);
    EXPECT_TRUE(kept) << "the log found without its file is not kept";
    Program again(root.path());
    Json later = again.load();
    EXPECT_EQ(templates_in(later["items"]), templates_in(loaded["items"]));
    EXPECT_EQ(later["notices"], loaded["notices"]) << "the new file is not sound";
}

// A full disk during the recovery (no room at all, or room for the marker only): the damaged file stays
// where it was, the page gets what was recovered and hears that the disk is full; once there is room the
// store puts the recovered copy in place by itself, and the next start shows the library.
TEST(Recovery, AFullDiskDuringTheRecoveryLosesNothingAndItIsFinishedOnceThereIsRoom) {
    for (bool room_for_marker : {false, true}) {
        SCOPED_TRACE(room_for_marker ? "room for the marker only" : "no room at all");
        TempRoot root;
        fill(root.path());
        damage(root.path());
        const fs::path data = root.path() / "data";
        in_child([&] {
            small_disk(data, "4m");
            const std::string damaged = slurp(data / "storage.sqlite3");
            if (room_for_marker) std::ofstream(data / "spare") << std::string(8192, 's');
            fill_disk(data);
            if (room_for_marker) fs::remove(data / "spare");
            Json loaded;
            {
                Program p(root.path());
                loaded = p.load();
                expect_recovered(loaded);
                EXPECT_EQ(slurp(data / "storage.sqlite3"), damaged) << "the damaged file left its name";
                const std::string error = p.set("after", "1");
                EXPECT_TRUE(error.starts_with("写入本地存储失败 [full]: ")) << error;
                auto saved = p.wait_saved();
                EXPECT_EQ(saved.wait_for(300ms), std::future_status::timeout);
                fs::remove(data / "filler");
                ASSERT_EQ(saved.wait_for(60s), std::future_status::ready)
                    << "not finished once there was room";
                EXPECT_EQ(saved.get().index(), 0u);
            }
            Program next(root.path());
            Json again = next.load();
            Json expected = loaded["items"];
            expected["after"] = "1";
            EXPECT_EQ(again["items"], expected);
            EXPECT_EQ(again["notices"], loaded["notices"]) << "the notice was not kept until it is shown";
            EXPECT_EQ(slurp(again["notices"][0]["path"].get<std::string>()), damaged);
        });
    }
}

// The sqlite3 command holding a read transaction on the file (in its write-ahead log mode) through the
// start: the page gets the library, writes wait and say why, and once the lock is gone everything is
// written without another change.
TEST(Recovery, ALockOfAnotherProgramAtStartHoldsTheWritesUntilItIsReleased) {
    TempRoot root;
    fill(root.path());
    {
        Program p(root.path());  // the log moved into the file, the file closed
        p.load();
    }
    const fs::path fifo = root.path() / "sqlite3-input";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int input = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // ours to write, never blocking
    ASSERT_GE(input, 0);
    support::Process sqlite({"sqlite3", database_in(root.path()).string()}, {.stdin_file = fifo.string()});
    const std::string hold = "BEGIN; SELECT count(*) FROM items;\n";
    ASSERT_EQ(::write(input, hold.data(), hold.size()), static_cast<ssize_t>(hold.size()));
    ASSERT_TRUE(support::pump_until([&] { return fs::exists(database_in(root.path()).string() + "-shm"); }))
        << "sqlite3 did not open the file";
    std::this_thread::sleep_for(200ms);  // (it has its read transaction once its input is read)

    Program p(root.path());
    Json loaded = p.load();
    EXPECT_EQ(templates_in(loaded["items"]), static_cast<std::size_t>(kTemplates));
    ASSERT_EQ(loaded["notices"].size(), 1u) << loaded["notices"];
    EXPECT_EQ(loaded["notices"][0]["kind"], "locked");
    EXPECT_TRUE(p.set("pn-sort-mode", "custom").starts_with("写入本地存储失败 [locked]: "));
    auto saved = p.wait_saved();
    EXPECT_EQ(p.load()["items"]["pn-sort-mode"], "custom");

    ::close(input);  // sqlite3 reads the end of its input and ends: the lock is released
    EXPECT_TRUE(sqlite.wait_exit().has_value());
    ASSERT_EQ(saved.wait_for(60s), std::future_status::ready) << "the missed write was not made";
    EXPECT_EQ(saved.get().index(), 0u);
    EXPECT_EQ(p.set("pn-dark", "1"), "");
    p.close();
    Program next(root.path());
    Json items = next.load()["items"];
    EXPECT_EQ(items.value("pn-sort-mode", ""), "custom");
    EXPECT_EQ(items.value("pn-dark", ""), "1");
    EXPECT_EQ(templates_in(items), static_cast<std::size_t>(kTemplates));
}

// A file that cannot be written in a folder that can: the start says so, writes say why, and once the
// file can be written the store writes what was missed. Made read-only by its mode (as another user,
// since root writes any file), or by a read-only mount of the file alone.
TEST(Recovery, AnUnwritableFileInAWritableFolderIsToldAndWrittenOnceItCanBe) {
    struct Case {
        const char* name;
        const char* cause;
        void (*make)(const fs::path& file);
        void (*undo)(const fs::path& file);
    };
    const Case cases[] = {
        {"read-only by its mode", "file-readonly",
         [](const fs::path& f) { fs::permissions(f, fs::perms::owner_read); },
         [](const fs::path& f) { fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write); }},
        {"a read-only mount of the file", "file-unwritable",
         [](const fs::path& f) {
             if (::mount(f.c_str(), f.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                 ::mount(nullptr, f.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                 ::_exit(77);
         },
         [](const fs::path& f) { ::umount(f.c_str()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        const fs::path data = root.path() / "data";
        fs::create_directories(data);
        in_child([&] {
            small_disk(data, "16m");
            if (c.make == cases[0].make) {
                // Not root: the mode binds. The test's folders above it are passed through, as a home
                // folder's are.
                const fs::path top = support::temp_root();
                for (fs::path up = data.parent_path(); up.string().starts_with(top.string());
                     up = up.parent_path())
                    ::chmod(up.c_str(), 0711);
                ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
                ASSERT_EQ(::setgid(65534), 0);
                ASSERT_EQ(::setuid(65534), 0);
            }
            fs::path root_here = data.parent_path();
            {
                Program p(root_here);
                ASSERT_EQ(p.set("plenoras-v1", library_text(3)), "");
            }
            const fs::path file = data / "storage.sqlite3";
            c.make(file);
            Program p(root_here);
            Json loaded = p.load();
            EXPECT_EQ(templates_in(loaded["items"]), 3u);
            ASSERT_EQ(loaded["notices"].size(), 1u) << loaded["notices"];
            EXPECT_EQ(loaded["notices"][0]["kind"], c.cause);
            EXPECT_EQ(loaded["notices"][0]["path"], file.string());
            const std::string error = p.set("pn-dark", "1");
            EXPECT_TRUE(error.starts_with(std::string("写入本地存储失败 [") + c.cause + "]: ")) << error;
            auto saved = p.wait_saved();
            c.undo(file);
            ASSERT_EQ(saved.wait_for(60s), std::future_status::ready) << "not written once it could be";
            p.close();
            Program next(root_here);
            EXPECT_EQ(next.load()["items"].value("pn-dark", ""), "1");
        });
    }
}

TEST(Recovery, WhatTheStoreMakesIsTheUsersAloneAndWiderModesAreNarrowed) {
    auto mode = [](const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 07777;
    };
    TempRoot root;
    const fs::path data = root.path() / "data";
    const fs::path file = database_in(root.path());
    {
        Program p(root.path());
        ASSERT_EQ(p.set("pn-dark", "1"), "");
        EXPECT_EQ(mode(data), 0700u);
        EXPECT_EQ(mode(file), 0600u);
        EXPECT_EQ(mode(file.string() + "-wal"), 0600u);
    }
    // As a user's umask or an earlier version left them.
    ::chmod(data.c_str(), 0755);
    ::chmod(file.c_str(), 0666);
    std::ofstream(file.string() + "-wal").flush();
    ::chmod((file.string() + "-wal").c_str(), 0644);
    {
        Program p(root.path());
        EXPECT_EQ(p.set("pn-dark", "0"), "");
        EXPECT_EQ(mode(data), 0700u);
        EXPECT_EQ(mode(file), 0600u);
        EXPECT_EQ(mode(file.string() + "-wal"), 0600u);
    }
    // A damaged file's recovered copy and the marker are made the same way.
    damage(root.path());
    Program p(root.path());
    p.load();
    EXPECT_EQ(mode(file), 0600u);
}

}  // namespace
