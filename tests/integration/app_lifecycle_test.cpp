// The application's life: run events, exit with a code, the setup hook, and the page's local storage
// surviving the end of the process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "harness.h"

namespace {

using shell::Json;
using shell::RunEvent;

// The bytes of WebKit's local-storage database of our origin (with its write-ahead log, if any).
std::string storage_bytes(const std::string& data_dir) {
    std::string all;
    for (const char* suffix : {"", "-wal"}) {
        std::ifstream in(data_dir + "/localstorage/plenora_localhost_0.localstorage" + suffix,
                         std::ios::binary);
        all.append(std::istreambuf_iterator<char>(in), {});
    }
    return all;
}

std::string utf16le(const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += {c, '\0'};
    return out;
}

// The page stores a value and asks to quit at once; run() refuses the first request, then returns the
// code. The process ends right after run(): the value must be on disk by then.
void run_store_and_quit(const std::string& data, const std::string& value) {
    auto f = harness::build_fixture_app(harness::fixture_context("index.html?t=store&quit=3&value=" + value),
                                        {.data_dir = data});
    if (!f) _exit(10);
    std::vector<std::pair<RunEvent::Kind, int>> seen;
    bool refused_once = false;
    int code = f.value().app->run([&](shell::App& app, const RunEvent& e) {
        seen.emplace_back(e.kind, e.exit_code);
        if (e.kind == RunEvent::Kind::ExitRequested && !refused_once) {
            refused_once = true;
            e.prevent_exit();
            app.exit(e.exit_code);  // asks again; this time the exit goes ahead
        }
    });
    const std::vector<std::pair<RunEvent::Kind, int>> expected = {{RunEvent::Kind::Ready, 0},
                                                                  {RunEvent::Kind::ExitRequested, 3},
                                                                  {RunEvent::Kind::ExitRequested, 3},
                                                                  {RunEvent::Kind::Exit, 3}};
    if (seen != expected) _exit(11);
    if (*f.value().report != Json{{"stored", value}}) _exit(12);
    // Written by the time run() returns, not later by a WebKit process that outlives us.
    if (storage_bytes(data).find(utf16le(value)) == std::string::npos) _exit(13);
    _exit(code);
}

TEST(AppLifecycle, ExitRunsThroughTheRunEventsAndStorageSurvivesTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death test's child runs this body again in a new process: it takes the parent's folder.
    constexpr const char* kDirVar = "PLENORA_TEST_STORAGE_DIR";
    std::optional<support::TempDir> dir;
    if (!std::getenv(kDirVar)) {
        dir.emplace();
        setenv(kDirVar, dir->path().c_str(), 1);
    }
    const std::string data = std::string(std::getenv(kDirVar)) + "/webview";
    const std::string value = "kept-7f3a";
    EXPECT_EXIT(run_store_and_quit(data, value), testing::ExitedWithCode(3), "");
    EXPECT_NE(storage_bytes(data).find(utf16le(value)), std::string::npos);

    unsetenv(kDirVar);
    auto again =
        harness::build_fixture_app(harness::fixture_context("index.html?t=load"), {.data_dir = data});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again.value().wait_for_report(), (Json{{"saved", value}}));
}

// The application's end unloads its pages first, as a browser does when a tab closes, so what their exit
// handlers write (the page's log keeps its last entries in memory for up to 2 s) is written too.
TEST(AppLifecycle, TheEndUnloadsThePageSoWhatItsExitHandlersWriteIsKept) {
    support::TempDir dir;
    const std::string data = dir.path() + "/webview";
    const std::string value = "unloaded-3c9e";
    {
        auto f = harness::build_fixture_app(harness::fixture_context("index.html?t=unload&value=" + value),
                                            {.data_dir = data});
        ASSERT_TRUE(f) << f.error();
        ASSERT_EQ(f.value().wait_for_report(), (Json{{"ready", true}}));
        f.value().app->exit(0);
        EXPECT_EQ(f.value().app->run([](shell::App&, const RunEvent&) {}), 0);
    }
    EXPECT_NE(storage_bytes(data).find(utf16le(value)), std::string::npos);
}

std::string own_command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// First run: records its command line and restarts. The new process (same executable, same arguments,
// so it lands here again) records its own command line and ends.
void record_and_restart(const std::string& dir) {
    if (std::getenv("PLENORA_TEST_RESTARTED")) {
        std::ofstream(dir + "/after") << own_command_line();
        _exit(0);
    }
    setenv("PLENORA_TEST_RESTARTED", "1", 1);
    std::ofstream(dir + "/before") << own_command_line();
    auto f = harness::build_fixture_app(harness::fixture_context("index.html?t=idle"));
    if (!f) _exit(10);
    f.value().wait_for_report();
    f.value().app->restart();
}

TEST(AppLifecycle, RestartStartsTheSameProgramWithTheSameArguments) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr const char* kDirVar = "PLENORA_TEST_RESTART_DIR";
    std::optional<support::TempDir> dir;
    if (!std::getenv(kDirVar)) {
        dir.emplace();
        setenv(kDirVar, dir->path().c_str(), 1);
    }
    const std::string path = std::getenv(kDirVar);
    EXPECT_EXIT(record_and_restart(path), testing::ExitedWithCode(0), "");
    unsetenv(kDirVar);
    ASSERT_TRUE(support::pump_until([&] { return std::filesystem::exists(path + "/after"); }));
    // The new process makes the file, then writes it.
    support::pump_until([&] {
        std::error_code error;
        return std::filesystem::file_size(path + "/after", error) > 0 && !error;
    });
    std::ifstream before(path + "/before"), after(path + "/after");
    std::string b(std::istreambuf_iterator<char>(before), {}), a(std::istreambuf_iterator<char>(after), {});
    EXPECT_FALSE(b.empty());
    EXPECT_EQ(a, b);
}

}  // namespace
