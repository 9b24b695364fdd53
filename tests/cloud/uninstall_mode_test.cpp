// The program started with "--uninstall-report": it sends one uninstall report to the (loopback) service
// when the stored consent allows it, makes sure the identity exists, and exits 0 whatever the report's
// fate; 1 only when it cannot build its runtime.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fake_service.h"

namespace cloudtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class UninstallModeTest : public ::testing::Test {
protected:
    UninstallModeTest() {
        char tmpl[] = "/tmp/plenora-uninstall-test.XXXXXX";
        home_ = ::mkdtemp(tmpl);
        ::chmod(home_.c_str(), 0755);
    }
    ~UninstallModeTest() override {
        std::error_code ec;
        fs::remove_all(home_, ec);
    }

    fs::path identity() const { return home_ / ".config/zorvane-template"; }
    void store_consent(const char* text) {
        fs::create_directories(identity());
        fs::permissions(identity(), fs::perms::owner_all);
        std::ofstream(identity() / "telemetry_consent") << text;
        fs::permissions(identity() / "telemetry_consent", fs::perms::owner_read | fs::perms::owner_write);
    }

    // Runs the program with the test seams; returns its exit code (-1: it did not end in time or by exit).
    // max_tasks: as another user whose processes and threads together may not exceed this number.
    int run_program(const std::vector<std::string>& args, int max_tasks = 0) {
        std::vector<std::string> env = fake_.child_environment();
        for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            env.push_back(var);
        env[env.size() - 4] += "=" + home_.string();
        env[env.size() - 3] += "=" + (home_ / ".config").string();
        env[env.size() - 2] += "=" + (home_ / ".local/share").string();
        env[env.size() - 1] += "=" + (home_ / ".cache").string();
        env.push_back("PATH=/usr/bin:/bin");
        std::vector<std::string> argv{PLENORA_WITH_TEST_SEAMS};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv, cenv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        for (auto& e : env) cenv.push_back(e.data());
        cenv.push_back(nullptr);

        pid_t pid = ::fork();
        if (pid == 0) {
            if (max_tasks > 0) {
                rlimit limit{static_cast<rlim_t>(max_tasks), static_cast<rlim_t>(max_tasks)};
                ::setrlimit(RLIMIT_NPROC, &limit);
                // Root's processes are not counted against the limit: become nobody first.
                if (::geteuid() == 0 &&
                    (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                     ::setresuid(65534, 65534, 65534) != 0)) {
                    ::_exit(125);
                }
            }
            ::execve(cargv[0], cargv.data(), cenv.data());
            ::_exit(127);
        }
        for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            std::this_thread::sleep_for(20ms);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }

    fs::path home_;
    FakeService fake_;
};

TEST_F(UninstallModeTest, SendsOneReportWithTheDefaultReasonAndExitsZero) {
    store_consent("true");
    EXPECT_EQ(run_program({"--uninstall-report"}), 0);
    auto seen = fake_.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["url"], "/v1/uninstall");
    EXPECT_TRUE(seen[0]["signatureOk"].get<bool>());
    const Json body = Json::parse(seen[0]["body"].get<std::string>());
    EXPECT_EQ(body["reason"], "用户主动卸载");
    EXPECT_EQ(body["os"], "linux");
    EXPECT_EQ(body["userId"], slurp(identity() / "user_id"));
    EXPECT_EQ(slurp(identity() / "device_id").rfind("dev_", 0), 0u);
}

TEST_F(UninstallModeTest, TakesTheReasonAfterReasonAndExitsZeroAlsoWhenTheReportFails) {
    store_consent("true");
    fake_.script("/v1/uninstall", {{{"status", 500}}});
    EXPECT_EQ(run_program({"--reason", "太贵了", "--uninstall-report", "--reason", "second"}), 0);
    auto seen = fake_.requests();
    ASSERT_EQ(seen.size(), 1u);  // one attempt, no retry
    EXPECT_EQ(Json::parse(seen[0]["body"].get<std::string>())["reason"], "太贵了");
}

TEST_F(UninstallModeTest, WithoutStoredConsentNothingIsSentButTheIdentityIsMade) {
    EXPECT_EQ(run_program({"--uninstall-report", "--reason"}), 0);
    EXPECT_EQ(fake_.requests().size(), 0u);
    EXPECT_EQ(slurp(identity() / "user_id").rfind("u_", 0), 0u);
    EXPECT_EQ(slurp(identity() / "device_id").rfind("dev_", 0), 0u);
}

TEST_F(UninstallModeTest, ExitsOneWhenItsRuntimeCannotBeBuilt) {
    store_consent("true");
    if (::geteuid() == 0) {
        for (const auto& entry : fs::recursive_directory_iterator(home_)) {
            (void)::chown(entry.path().c_str(), 65534, 65534);
        }
        (void)::chown(home_.c_str(), 65534, 65534);
    }
    // The libraries the program links may start a thread or two of their own while they load (and end the
    // process when they cannot). Allow one task more at a time: the first limit that lets the program
    // reach its runtime is the one at which the runtime's first thread fails.
    int code = -1;
    for (int tasks = 1; tasks <= 8 && code == -1; ++tasks) {
        code = run_program({"--uninstall-report"}, tasks);
        if (code == 125 || code == 127) GTEST_SKIP() << "cannot start the program as another user here";
    }
    EXPECT_EQ(code, 1);
    EXPECT_EQ(fake_.requests().size(), 0u);
    const std::string log = slurp(home_ / ".local/share/zvn-plenora/app.log");
    EXPECT_NE(log.find("[ERROR] 创建 runtime 失败: "), std::string::npos) << log;
}

}  // namespace
}  // namespace cloudtest
