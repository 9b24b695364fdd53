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

// The WebKit web content processes started by `parent` ("WebKitWebProcess", cut to 15 characters by the
// kernel).
std::vector<pid_t> web_processes_of(pid_t parent) {
    std::vector<pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_file(entry.path() / "stat");
        auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
        const std::string comm = stat.substr(open + 1, close - open - 1);
        const long ppid = std::strtol(stat.c_str() + close + 4, nullptr, 10);
        if (ppid == parent && comm.starts_with("WebKitWebProces"))
            out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

TEST(AppLog, AnErrorOfTheFrameworkIsWrittenToAppLog) {
    harness::TempDir home;
    const std::string h = home.path();
    const std::string log = h + "/data/zvn-plenora/app.log";
    xtest::Child program({PLENORA_BINARY},
                         {"HOME=" + h, "XDG_CONFIG_HOME=" + h + "/config", "XDG_DATA_HOME=" + h + "/data",
                          "XDG_CACHE_HOME=" + h + "/cache"});
    ASSERT_GT(program.pid(), 0);
    // Set up (the tray is built; its missing icon is logged at every start), and its page running: the
    // page has loaded its storage.
    std::vector<pid_t> web;
    // (xtest's wait polls: nothing of ours runs in this process's main loop.)
    ASSERT_TRUE(xtest::pump_until(
        [&] {
            web = web_processes_of(program.pid());
            const std::string lines = read_file(log);
            return !web.empty() && lines.find("[storage] the page loaded") != std::string::npos &&
                   lines.find("未配置窗口图标") != std::string::npos;
        },
        harness::kTimeout))
        << read_file(log);

    for (pid_t pid : web) ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(xtest::pump_until(
        [&] {
            return read_file(log).find("[ERROR] [shell] web content process of window main ended") !=
                   std::string::npos;
        },
        harness::kTimeout))
        << read_file(log);
}

}  // namespace
