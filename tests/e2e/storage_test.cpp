// The page's storage under the faults that used to lose it, with the real program: a full disk (a small
// tmpfs in a mount namespace of the test's own) at start, while running and during a recovery, a damaged
// file, a read-only folder, a file that cannot be written, a lock of the sqlite3 command at start, a
// library of 50,000 templates, the whole process group killed right after a change or during a recovery,
// and a second start while the program runs.
// gtest before Xlib (which session.h brings): Xlib defines macros (None, Bool) that gtest uses as names.
// clang-format off
#include <gtest/gtest.h>
#include "e2e/session.h"
// clang-format on
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"

namespace {

using support::listing;
using support::slurp;

using namespace e2e;
using nlohmann::json;
namespace fs = std::filesystem;

const std::string kDataFolder = "/.local/share/com.zorvane.template";

// The strip at the bottom of the window that tells of a failed save or of the storage's start.
constexpr const char* kNotice = "[data-testid=storage-notice]";
constexpr const char* kSaveFailedNotice = "[data-testid=storage-notice] [data-notice=save-failed]";
constexpr const char* kStartNotice = "[data-testid=storage-notice] [data-notice=start]";
constexpr const char* kDamagedNotice = "[data-testid=storage-notice] [data-notice=start][data-kind=damaged]";

// The strip's line that saving failed, naming its cause.
std::string save_failed(const std::string& cause) {
    return std::string(kSaveFailedNotice) + "[data-cause=" + cause + "]";
}
// The sort button while it shows the custom order.
constexpr const char* kSortPressed = "[data-action=sort].active";

// A library of n templates, a few hundred bytes each, Chinese and emoji included.
json library(int n) {
    json out = json::array();
    for (int i = 0; i < n; ++i) {
        out.push_back({{"id", i + 1},
                       {"title", "模板 " + std::to_string(i)},
                       {"content", "第" + std::to_string(i) + "条：您好，很高兴为您服务 🙂 " +
                                       std::string(120, 'x')},
                       {"category", ""},
                       {"count", 0},
                       {"createdAt", 1700000000000},
                       {"updatedAt", 1700000000000}});
    }
    return out;
}

json library_of(const std::map<std::string, std::string>& storage) {
    auto it = storage.find("plenoras-v1");
    return it == storage.end() ? json() : json::parse(it->second);
}

// Whether the page shows an element matching the selector.
bool shown(Session& s, const std::string& selector) {
    auto r = s.app.element_rect(selector);
    return r && r->width > 0 && r->height > 0;
}

// Switches the sort order (the page then writes its library and the order at once) and waits until the
// page shows it.
void toggle_sort(Session& s) {
    const bool was = shown(s, kSortPressed);
    click_element(s, kSortButton);
    EXPECT_TRUE(pump_until([&] { return shown(s, kSortPressed) != was; })) << "the sort order did not switch";
}

// A mount namespace of the test's own (unshare --mount) in which `setup` (sh, with the folder as $1)
// mounts something over the profile's data folder. The program runs inside it (nsenter); the test sees
// the mount through /proc/<pid>/root as long as the namespace lives.
class MountedData {
public:
    MountedData(const std::string& profile, const std::string& setup) : profile_(profile) {
        const std::string folder = profile + kDataFolder;
        fs::create_directories(folder);
        const std::string ready = profile + "/.mounted";
        holder_ = std::make_unique<Process>(std::vector<std::string>{
            "unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
            "set -e; " + setup + "; : > \"$2\"; exec sleep 100000", "sh", folder, ready});
        mounted_ = pump_until([&] { return fs::exists(ready); });
    }
    bool mounted() const { return mounted_; }
    // Runs a program inside the namespace.
    std::vector<std::string> launcher() const {
        return {"nsenter", "--mount=/proc/" + std::to_string(holder_->pid()) + "/ns/mnt", "--"};
    }
    // The data folder as the namespace sees it.
    std::string folder() const {
        return "/proc/" + std::to_string(holder_->pid()) + "/root" + profile_ + kDataFolder;
    }
    // The page's storage in the namespace, read from a copy (SQLite resolves /proc/<pid>/root as a link
    // to our own root, so the file is copied out first).
    std::map<std::string, std::string> read_storage() const {
        const std::string copy = profile_ + "/.copy";
        fs::create_directories(copy + kDataFolder);
        fs::copy_file(folder() + "/storage.sqlite3", copy + kDataFolder + "/storage.sqlite3",
                      fs::copy_options::overwrite_existing);
        auto storage = e2e::read_storage(copy);
        fs::remove_all(copy);
        return storage;
    }

private:
    std::string profile_;
    std::unique_ptr<Process> holder_;
    bool mounted_ = false;
};

// A tmpfs of `size` over the data folder, holding what the folder held.
std::string small_disk(const std::string& size) {
    return "stash=$(mktemp -d); cp -a \"$1\"/. \"$stash\"; mount -t tmpfs -o size=" + size +
           ",mode=0700 tmpfs \"$1\"; cp -a \"$stash\"/. \"$1\"; rm -rf \"$stash\"";
}

void fill_disk(const MountedData& m) {
    run({"dd", "if=/dev/zero", "of=" + m.folder() + "/filler", "bs=64k", "status=none"});
}

void free_disk(const MountedData& m) { fs::remove(m.folder() + "/filler"); }

// A full disk, at start or from the second change on: the library is never replaced, the notice stays
// while saving fails, and once there is room again the next change stores everything.
void full_disk(bool at_start) {
    Profile profile;
    ASSERT_TRUE(
        write_storage(profile.path(), {{"plenoras-v1", library(2000).dump()}, {"pn-presets-seeded", "1"}}));
    MountedData disk(profile.path(), small_disk("8m"));
    ASSERT_TRUE(disk.mounted()) << "no tmpfs in a mount namespace of our own (unshare --mount)";
    if (at_start) fill_disk(disk);
    {
        Session s(profile.path(), disk.launcher());
        await_page(s, kLightPage);
        if (testing::Test::HasFatalFailure()) return;
        if (!at_start) {
            toggle_sort(s);  // stored: there is room
            fill_disk(disk);
        }
        toggle_sort(s);
        EXPECT_TRUE(pump_until([&] { return shown(s, save_failed("full")); }))
            << "no notice that saving failed because the disk is full";
        std::this_thread::sleep_for(3s);  // longer than any passing notice
        EXPECT_TRUE(shown(s, kSaveFailedNotice)) << "the notice went while nothing was saved";

        free_disk(disk);
        toggle_sort(s);
        EXPECT_TRUE(pump_until([&] { return !shown(s, kSaveFailedNotice); }))
            << "the notice stayed after a save succeeded";
        quit_from_tray(s);
    }
    auto storage = disk.read_storage();
    auto saved = library_of(storage);
    ASSERT_TRUE(saved.is_array()) << "the library is gone";
    EXPECT_EQ(saved.size(), 2000u);
    EXPECT_EQ(saved[1999]["title"], "模板 1999");
    // The last change is stored, and with it the orders the failed change had given the library.
    EXPECT_EQ(storage["pn-sort-mode"], at_start ? "count" : "custom");
    EXPECT_EQ(saved[1999].value("order", -1), 1999);
}

TEST(RealStorage, AFullDiskAtStartKeepsTheLibraryAndStoresTheChangesOnceThereIsRoom) { full_disk(true); }

TEST(RealStorage, ADiskThatFillsWhileRunningLosesNothingOnceThereIsRoomAgain) { full_disk(false); }

TEST(RealStorage, ADamagedFileIsKeptAsItWasWithANoticeAndNoPresetsOverIt) {
    Profile profile;
    ASSERT_TRUE(
        write_storage(profile.path(), {{"plenoras-v1", library(3).dump()}, {"pn-presets-seeded", "1"}}));
    const std::string folder = profile.path() + kDataFolder;
    {
        std::fstream io(storage_file(profile.path()), std::ios::in | std::ios::out | std::ios::binary);
        io << std::string(100, '\x17');  // the header: no longer a database
    }
    const std::string damaged = slurp(storage_file(profile.path()));
    {
        Session s(profile.path());
        await_page(s, kLightPage);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(pump_until([&] { return shown(s, kStartNotice); })) << "no notice of the damaged file";
        quit_from_tray(s);
    }
    std::string kept;
    for (const auto& name : listing(folder))
        if (std::regex_match(name, std::regex(R"(storage\.sqlite3\.damaged-\d{8}-\d{6})"))) kept = name;
    ASSERT_FALSE(kept.empty()) << "the damaged file was not kept";
    EXPECT_EQ(slurp(folder + "/" + kept), damaged);
    auto storage = read_storage(profile.path());
    EXPECT_EQ(storage["pn-presets-seeded"], "1");
    // Its header is lost, its pages are not: the library comes back, never the presets over it.
    EXPECT_EQ(library_of(storage), library(3));
    EXPECT_NE(slurp(profile.path() + "/.local/share/zvn-plenora/app.log").find("is damaged"),
              std::string::npos);
}

TEST(RealStorage, AReadOnlyFolderShowsTheLibraryWithANoticeAndNothingIsChangedOrLost) {
    Profile profile;
    ASSERT_TRUE(
        write_storage(profile.path(), {{"plenoras-v1", library(5).dump()}, {"pn-presets-seeded", "1"}}));
    const std::string folder = profile.path() + kDataFolder;
    const std::string bytes = slurp(storage_file(profile.path()));
    const auto files = listing(folder);
    MountedData readonly(profile.path(), "mount --bind \"$1\" \"$1\"; mount -o remount,bind,ro \"$1\"");
    ASSERT_TRUE(readonly.mounted()) << "no read-only bind mount in a mount namespace of our own";
    {
        Session s(profile.path(), readonly.launcher());
        await_page(s, kLightPage);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(pump_until([&] { return shown(s, kStartNotice); }))
            << "no notice of the read-only folder";
        toggle_sort(s);
        EXPECT_TRUE(pump_until([&] { return shown(s, save_failed("folder-readonly")); }))
            << "the strip does not say that the folder cannot be written";
        quit_from_tray(s);
    }
    EXPECT_EQ(slurp(storage_file(profile.path())), bytes);
    EXPECT_EQ(listing(folder), files);
    EXPECT_EQ(library_of(read_storage(profile.path())).size(), 5u);
}

// One page in the middle of the file overwritten.
void damage_a_page(const std::string& file) {
    std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(static_cast<std::streamoff>(std::filesystem::file_size(file) / 4096 / 2) * 4096);
    io << std::string(4096, '\x5a');
}

// The host has been told that the page showed the notice (the page says so once it is on the screen).
bool notice_reported_shown(Session& s) { return read_log(s.app).find("was shown") != std::string::npos; }

TEST(RealStorage, ADamagedPageLosesOnlyTheTemplatesOnItAndItsNoticeIsShownUntilSeen) {
    Profile profile;
    ASSERT_TRUE(
        write_storage(profile.path(), {{"plenoras-v1", library(200).dump()}, {"pn-presets-seeded", "1"}}));
    damage_a_page(storage_file(profile.path()));
    {
        Session s(profile.path());
        await_page(s, kLightPage);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(pump_until([&] { return shown(s, kDamagedNotice); })) << "no notice of the damaged file";
        EXPECT_TRUE(shown(s, kFirstRow)) << "the library is not shown";
        EXPECT_TRUE(pump_until([&] { return notice_reported_shown(s); }))
            << "the notice was not reported seen";
        quit_from_tray(s);
    }
    const json saved = library_of(read_storage(profile.path()));
    const json all = library(200);
    ASSERT_TRUE(saved.is_array());
    EXPECT_GE(saved.size(), 180u) << "too few templates came back";
    for (const auto& t : saved) EXPECT_EQ(t, all[t["id"].get<int>() - 1]);
    // Seen: not shown again.
    Session s(profile.path());
    await_page(s, kLightPage);
    if (HasFatalFailure()) return;
    await_element(s, kFirstRow);
    EXPECT_FALSE(shown(s, kStartNotice));
    quit_from_tray(s);
}

// Fifty changes of the library committed to the file's log by a program that ended without moving them
// into the file (sqlite3 of Python, ended with os._exit): change k gives template k the content
// "修改 k". Its log is left as it is.
const char* const kEditsInLog = R"py(
import json, os, sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute('PRAGMA journal_mode = WAL')
db.execute('PRAGMA wal_autocheckpoint = 0')
library = json.loads(db.execute("SELECT value FROM items WHERE key = 'plenoras-v1'").fetchone()[0])
for k in range(1, 51):
    library[k - 1]['content'] = '修改 %d' % k
    db.execute("UPDATE items SET value = ? WHERE key = 'plenoras-v1'",
               (json.dumps(library, ensure_ascii=False, separators=(',', ':')),))
os._exit(0)
)py";

// SQLite stops reading a log at its first damaged frame: 8 KiB of random bytes in the middle of a log
// of fifty committed changes used to lose the second half of them without a word. They come back, the
// file and its log are kept as they were, and the strip says so.
TEST(RealStorage, ChangesCommittedPastADamagedPartOfTheLogComeBackWithANotice) {
    Profile profile;
    ASSERT_TRUE(
        write_storage(profile.path(), {{"plenoras-v1", library(200).dump()}, {"pn-presets-seeded", "1"}}));
    const std::string file = storage_file(profile.path());
    ASSERT_EQ(run({"python3", "-c", kEditsInLog, file}).code, 0);
    const std::string log = file + "-wal";
    {
        std::fstream io(log, std::ios::in | std::ios::out | std::ios::binary);
        io.seekp(static_cast<std::streamoff>(fs::file_size(log) / 2));
        std::string noise(8192, '\0');
        unsigned x = 7;
        for (auto& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
        io.write(noise.data(), static_cast<std::streamsize>(noise.size()));
    }
    const std::string damaged = slurp(file), damaged_log = slurp(log);
    {
        Session s(profile.path());
        await_page(s, kLightPage);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(pump_until([&] { return shown(s, kDamagedNotice); })) << "no notice of the damaged log";
        EXPECT_TRUE(shown(s, kFirstRow)) << "the library is not shown";
        quit_from_tray(s);
    }
    const json saved = library_of(read_storage(profile.path()));
    ASSERT_TRUE(saved.is_array());
    EXPECT_EQ(saved.size(), 200u);
    int edits = 0;
    for (const auto& t : saved) edits += t["content"] == "修改 " + std::to_string(t["id"].get<int>());
    EXPECT_EQ(edits, 50) << "changes past the damaged part are lost";
    const std::string folder = profile.path() + kDataFolder;
    std::string kept;
    for (const auto& name : listing(folder))
        if (std::regex_match(name, std::regex(R"(storage\.sqlite3\.damaged-\d{8}-\d{6})"))) kept = name;
    ASSERT_FALSE(kept.empty()) << "the file with the damaged log was not kept";
    EXPECT_EQ(slurp(folder + "/" + kept), damaged);
    EXPECT_EQ(slurp(folder + "/" + kept + "-wal"), damaged_log);
}

// A full disk during the recovery of a damaged file, and the program killed meanwhile: the damaged file
// stays where it was, the page shows what was recovered and that the disk is full; the next start with
// room on the disk finishes the recovery.
TEST(RealStorage, AFullDiskDuringARecoveryAndAKillMeanwhileLoseNothing) {
    Profile profile;
    ASSERT_TRUE(
        write_storage(profile.path(), {{"plenoras-v1", library(300).dump()}, {"pn-presets-seeded", "1"}}));
    damage_a_page(storage_file(profile.path()));
    const std::string damaged = slurp(storage_file(profile.path()));
    MountedData disk(profile.path(), small_disk("8m"));
    ASSERT_TRUE(disk.mounted()) << "no tmpfs in a mount namespace of our own (unshare --mount)";
    fill_disk(disk);
    {
        std::vector<std::string> launcher{"setsid"};  // a process group of its own, WebKit's in it
        for (auto& part : disk.launcher()) launcher.push_back(part);
        Session s(profile.path(), launcher);
        await_page(s, kLightPage);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(pump_until([&] { return shown(s, kDamagedNotice); })) << "no notice of the damaged file";
        EXPECT_TRUE(shown(s, kFirstRow)) << "what was recovered is not shown";
        toggle_sort(s);
        EXPECT_TRUE(pump_until([&] { return shown(s, save_failed("full")); }))
            << "the strip does not say that the disk is full";
        ASSERT_EQ(::kill(-s.app.pid(), SIGKILL), 0);
        EXPECT_TRUE(s.app.wait_exit().has_value());
    }
    EXPECT_EQ(slurp(disk.folder() + "/storage.sqlite3"), damaged) << "the damaged file left its name";
    free_disk(disk);
    {
        Session s(profile.path(), disk.launcher());
        await_page(s, kLightPage);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(pump_until([&] { return shown(s, kDamagedNotice); })) << "no notice of the damaged file";
        await_element(s, kFirstRow);
        quit_from_tray(s);
    }
    const json saved = library_of(disk.read_storage());
    ASSERT_TRUE(saved.is_array()) << "the library is gone";
    EXPECT_GE(saved.size(), 270u);
    bool kept = false;
    for (const auto& name : listing(disk.folder()))
        kept = kept ||
               (name.starts_with("storage.sqlite3.damaged-") && slurp(disk.folder() + "/" + name) == damaged);
    EXPECT_TRUE(kept) << "the damaged file is not kept under its aside name";
}

// The sqlite3 command holds a read transaction on the file (in its write-ahead log mode) through the
// start: the page shows the library and says the file is locked; a change waits; once sqlite3 lets go,
// it is written without another change, the strip goes, and the change is there after a restart.
TEST(RealStorage, ALockOfTheSqlite3CommandAtStartHoldsTheChangesUntilItIsReleased) {
    Profile profile;
    ASSERT_TRUE(
        write_storage(profile.path(), {{"plenoras-v1", library(5).dump()}, {"pn-presets-seeded", "1"}}));
    Sqlite3Hold sqlite(profile.path());
    ASSERT_TRUE(sqlite.holding()) << "sqlite3 did not open the file";
    {
        Session s(profile.path());
        await_page(s, kLightPage);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(pump_until([&] { return shown(s, "[data-notice=start][data-kind=locked]"); }))
            << "the strip does not say that the file is locked";
        EXPECT_TRUE(shown(s, kFirstRow)) << "the library is not shown";
        toggle_sort(s);
        EXPECT_TRUE(pump_until([&] { return shown(s, save_failed("locked")); }));
        EXPECT_TRUE(sqlite.release());
        EXPECT_TRUE(pump_until([&] { return !shown(s, kNotice); }, 60s))
            << "the strip stayed after the lock went";
        quit_from_tray(s);
    }
    EXPECT_EQ(read_storage(profile.path())["pn-sort-mode"], "custom");
    Session s(profile.path());
    await_page(s, kLightPage);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(pump_until([&] { return shown(s, kSortPressed); }))
        << "the change is not there after a restart";
    quit_from_tray(s);
}

// The file alone mounted read-only, its folder writable: the start says the file cannot be written, a
// change says why it is not saved; once the file can be written again the change is written.
TEST(RealStorage, AFileThatCannotBeWrittenIsToldAndWrittenOnceItCanBe) {
    Profile profile;
    ASSERT_TRUE(
        write_storage(profile.path(), {{"plenoras-v1", library(5).dump()}, {"pn-presets-seeded", "1"}}));
    MountedData readonly(profile.path(),
                         "mount --bind \"$1/storage.sqlite3\" \"$1/storage.sqlite3\"; "
                         "mount -o remount,bind,ro \"$1/storage.sqlite3\"");
    ASSERT_TRUE(readonly.mounted()) << "no read-only bind mount in a mount namespace of our own";
    {
        Session s(profile.path(), readonly.launcher());
        await_page(s, kLightPage);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(pump_until([&] { return shown(s, "[data-notice=start][data-kind=file-unwritable]"); }))
            << "no notice that the file cannot be written";
        toggle_sort(s);
        EXPECT_TRUE(pump_until([&] { return shown(s, save_failed("file-unwritable")); }));
        auto launcher = readonly.launcher();
        launcher.insert(launcher.end(), {"umount", profile.path() + kDataFolder + "/storage.sqlite3"});
        ASSERT_EQ(run(launcher).code, 0);
        EXPECT_TRUE(pump_until([&] { return !shown(s, kNotice); }, 60s)) << "the strip stayed";
        quit_from_tray(s);
    }
    EXPECT_EQ(readonly.read_storage()["pn-sort-mode"], "custom");
}

TEST(RealStorage, ALibraryOfFiftyThousandTemplatesIsSavedAndReadBack) {
    Profile profile;
    ASSERT_TRUE(
        write_storage(profile.path(), {{"plenoras-v1", library(50'000).dump()}, {"pn-presets-seeded", "1"}}));
    {
        Session s(profile.path());
        await_page(s, kLightPage);
        if (HasFatalFailure()) return;
        toggle_sort(s);  // numbers every template and stores the whole library
        EXPECT_FALSE(shown(s, kNotice));
        quit_from_tray(s);
    }
    auto saved = library_of(read_storage(profile.path()));
    ASSERT_EQ(saved.size(), 50'000u);
    for (int i : {0, 1, 25'000, 49'999}) {
        EXPECT_EQ(saved[i]["title"], "模板 " + std::to_string(i));
        EXPECT_EQ(saved[i].value("order", -1), i);
    }
}

TEST(RealStorage, KillingTheWholeProcessGroupFiftyMillisecondsAfterAChangeLosesNothing) {
    Profile profile;
    {
        Session s(profile.path(), {"setsid"});  // a process group of its own, WebKit's processes in it
        await_page(s, kLightPage);
        if (HasFatalFailure()) return;
        toggle_sort(s);
        std::this_thread::sleep_for(50ms);
        ASSERT_EQ(::kill(-s.app.pid(), SIGKILL), 0);
        EXPECT_TRUE(s.app.wait_exit().has_value());
    }
    auto storage = read_storage(profile.path());
    EXPECT_EQ(storage["pn-sort-mode"], "custom");
    EXPECT_EQ(library_of(storage).size(), 30u);
}

TEST(RealInstance, ASecondStartShowsTheRunningWindowAndEndsWithoutTouchingTheData) {
    Profile profile;
    Session s(profile.path());
    await_page(s, kLightPage);
    if (HasFatalFailure()) return;
    s.x.request_close(s.main);
    ASSERT_TRUE(pump_until([&] { return !s.x.is_viewable(s.main); })) << "the window did not hide";
    const auto files = listing(profile.path() + kDataFolder);

    Plenora second({}, profile.path());
    auto code = second.wait_exit();
    ASSERT_TRUE(code.has_value()) << "a second start kept running";
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(pump_until([&] { return s.x.is_viewable(s.main); })) << "the running window was not shown";

    // Without a session bus the lock decides: it ends too, and so does nothing.
    Plenora no_bus({}, profile.path(), {"env", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"});
    code = no_bus.wait_exit();
    ASSERT_TRUE(code.has_value()) << "a second start without a bus kept running";
    EXPECT_EQ(*code, 0);
    // The uninstall report runs beside the program.
    Plenora report({"--uninstall-report"}, profile.path());
    code = report.wait_exit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);

    EXPECT_EQ(listing(profile.path() + kDataFolder), files);
    EXPECT_TRUE(s.app.running());
    const std::string log = slurp(profile.path() + "/.local/share/zvn-plenora/app.log");
    EXPECT_NE(log.find("asked it to show its window"), std::string::npos) << log;
    EXPECT_NE(log.find("(no session bus)"), std::string::npos) << log;
    quit_from_tray(s);
}

}  // namespace
