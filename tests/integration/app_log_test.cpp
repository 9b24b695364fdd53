// The program's log: errors of the framework and the runtime reach app.log, not only the error output.
// The real program runs with a private profile; its web content process is killed as a crash would.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "x_helpers.h"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AppLog, AnErrorOfTheFrameworkIsWrittenToAppLog) {
    support::TempDir home;
    const std::string h = home.path();
    const std::string log = h + "/data/zvn-plenora/app.log";
    support::Process program({PLENORA_BINARY},
                             {.env = {"HOME=" + h, "XDG_CONFIG_HOME=" + h + "/config",
                                      "XDG_DATA_HOME=" + h + "/data", "XDG_CACHE_HOME=" + h + "/cache"}});
    ASSERT_GT(program.pid(), 0);
    // Set up (the tray is built; its missing icon is logged at every start), and its page running: the
    // page has loaded its storage.
    std::vector<pid_t> web;
    ASSERT_TRUE(support::pump_until([&] {
        web = support::children_named(program.pid(), "WebKitWebProcess");
        const std::string lines = read_file(log);
        return !web.empty() && lines.find("[storage] the page loaded") != std::string::npos &&
               lines.find("未配置窗口图标") != std::string::npos;
    })) << read_file(log);

    for (pid_t pid : web) ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(support::pump_until([&] {
        return read_file(log).find("[ERROR] [shell] web content process of window main ended") !=
               std::string::npos;
    })) << read_file(log);
}

}  // namespace
