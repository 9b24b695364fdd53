// The page's storage under the faults that used to lose it, with the real program: a full disk (a small
// tmpfs in a mount namespace of the test's own) at start and while running, a damaged file, a read-only
// folder, a library of 50,000 templates, the whole process group killed right after a change, and a
// second start while the program runs.
// gtest before Xlib (which session.h brings): Xlib defines macros (None, Bool) that gtest uses as names.
// clang-format off
#include <gtest/gtest.h>
#include "e2e/session.h"
// clang-format on
#include <signal.h>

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
        EXPECT_TRUE(pump_until([&] { return shown(s, kSaveFailedNotice); }))
            << "no notice that saving failed";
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
    EXPECT_EQ(storage.count("plenoras-v1"), 0u) << "presets were seeded over the damaged library";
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
        quit_from_tray(s);
    }
    EXPECT_EQ(slurp(storage_file(profile.path())), bytes);
    EXPECT_EQ(listing(folder), files);
    EXPECT_EQ(library_of(read_storage(profile.path())).size(), 5u);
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
