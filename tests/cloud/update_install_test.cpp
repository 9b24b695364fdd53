// Installing downloaded packages: stand-in installers (shell scripts served by the loopback service)
// that succeed, fail early, are killed or keep running; msiexec found on PATH; the exit request observed;
// and the checks of the path, of the download that verified it and of its digest right before the start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "support/pump.h"
#include "update/install.h"
#include "update_fixture.h"

namespace cloudtest {
namespace {

class UpdateInstallTest : public UpdateTest {
protected:
    Answer apply(const std::string& path) { return call("apply_patch", {{"patchPath", path}}); }
};

TEST_F(UpdateInstallTest, AnInstallerThatSucceedsOrKeepsRunningEndsTheProgramOneThatFailsDoesNot) {
    // Watched long enough that a quick end is always seen as one.
    updates().settings.installer_watch = std::chrono::seconds(60);
    const fs::path marker = root() / "ran";
    struct Case {
        const char* script;
        std::string error;  // empty: the exit is requested
    };
    const Case cases[] = {
        {"exit 0", ""},
        {"exit 3", "补丁安装进程提前退出（退出码: 3），安装未完成"},
        {"exit 202", "补丁安装进程提前退出（退出码: 202），安装未完成"},
        {"kill -9 $$", "补丁安装进程提前退出（退出码: 未知），安装未完成"},
    };
    int path_index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        fs::remove(marker);
        const int exits_before = exits();
        const std::string script =
            "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > '" + marker.string() + "'\n" + c.script + "\n";
        const std::string path = download_installer("/p/" + std::to_string(path_index++) + ".exe", script);
        Answer a = apply(path);
        if (c.error.empty()) {
            ASSERT_TRUE(a.ok) << a.error;
            EXPECT_EQ(a.value, Json(nullptr));
            EXPECT_EQ(exits(), exits_before + 1);
        } else {
            EXPECT_EQ(a.error, c.error);
            EXPECT_EQ(exits(), exits_before);
        }
        // Started itself (through its descriptor: that is the script's name to its interpreter), with its
        // two arguments, no shell in between (the path holds shell syntax).
        EXPECT_EQ(slurp(marker), std::string(update::kPackageDescriptorPath) + "|/silent|/norestart|");
    }
    EXPECT_FALSE(fs::exists(packages().parent_path() / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));

    // Still running when the watch ends: counted as started; it goes on running on its own.
    updates().settings.installer_watch = std::chrono::milliseconds(200);
    const fs::path pid_file = root() / "pid";
    const std::string path = download_installer(
        "/p/long.exe", "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec sleep 600\n");
    const int exits_before = exits();
    Answer a = apply(path);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(exits(), exits_before + 1);
    ASSERT_TRUE(support::pump_until([&] { return !slurp(pid_file).empty(); }));
    const pid_t pid = std::stoi(slurp(pid_file));
    EXPECT_EQ(::kill(pid, 0), 0) << "the installer was stopped";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST_F(UpdateInstallTest, AnMsiGoesThroughMsiexecFoundOnPath) {
    const fs::path bin = root() / "bin";
    const fs::path args = root() / "msiexec-args";
    const fs::path read = root() / "msiexec-read";
    put(bin / "msiexec",
        "#!/bin/sh\nprintf '%s|' \"$@\" > '" + args.string() + "'\ncat \"$2\" > '" + read.string() + "'\n");
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    const std::string path = download_installer("/p/b.MSI", "an msi package");
    {
        support::ScopedEnv path_env("PATH", bin.string() + ":" + old_path);
        Answer a = apply(path);
        ASSERT_TRUE(a.ok) << a.error;
        // The package is handed over open, as the file that was verified.
        EXPECT_EQ(slurp(args), std::string("/i|") + update::kPackageDescriptorPath + "|/quiet|/norestart|");
        EXPECT_EQ(slurp(read), "an msi package");
        EXPECT_EQ(exits(), 1);
    }
    support::ScopedEnv path_env("PATH", (root() / "nowhere").string());
    Answer a = apply(path);
    EXPECT_EQ(a.error, "启动补丁安装失败: msiexec: No such file or directory");
    EXPECT_EQ(exits(), 1);
}

TEST_F(UpdateInstallTest, OnlyAPackageVerifiedInThisRunAndUnchangedSinceIsStarted) {
    const fs::path marker = root() / "ran";
    const std::string script = "#!/bin/sh\ntouch '" + marker.string() + "'\n";

    // Put there by someone else, under a package's name: never downloaded, never started.
    const fs::path planted = packages() / "patch_0123456789abcdef.exe";
    put(planted, script);
    EXPECT_EQ(apply(planted.string()).error, "补丁文件未经本次下载校验，拒绝安装");

    // Verified, then changed: the digest taken right before the start tells.
    const std::string path = download_installer("/p/c.exe", script);
    const std::string verified = sha256_hex(script);
    const std::string changed = script + "echo more\n";
    put(path, changed);
    EXPECT_EQ(apply(path).error,
              "补丁文件校验失败，拒绝安装: 期望 " + verified + ", 实际 " + sha256_hex(changed));
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(exits(), 0);
    // Grown past the largest package a download brings: not read on (it is copied into memory). One of
    // exactly that size is started below.
    updates().settings.max_package_bytes = script.size();
    put(path, script + "#");
    EXPECT_EQ(apply(path).error, "读取补丁文件失败: larger than " + std::to_string(script.size()) + " bytes");
    EXPECT_FALSE(fs::exists(marker));

    // The same package reached through ".." and through a link is the same verified file.
    put(path, script);
    const fs::path link = root() / "link.exe";
    fs::create_symlink(path, link);
    updates().settings.installer_watch = std::chrono::seconds(60);
    for (const std::string& way : {packages().string() + "/../" + packages().filename().string() + "/" +
                                       fs::path(path).filename().string(),
                                   link.string()}) {
        fs::remove(marker);
        Answer a = apply(way);
        ASSERT_TRUE(a.ok) << way << ": " << a.error;
        EXPECT_TRUE(fs::exists(marker));
    }
}

TEST_F(UpdateInstallTest, WhatStartsIsTheFileThatWasVerifiedNotOneChangedOrPutAtItsPathAfterwards) {
    const fs::path marker = root() / "ran";
    struct Case {
        const char* path;
        std::string installer;  // what the started program leaves in `marker`
    };
    // An .exe is executed; an .msi is read by msiexec (a stand-in on PATH that prints what it reads).
    const fs::path bin = root() / "bin";
    put(bin / "msiexec", "#!/bin/sh\ncat \"$2\" > '" + marker.string() + "'\n");
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    support::ScopedEnv path_env("PATH", bin.string() + ":" + old_path);
    const std::string unverified = "#!/bin/sh\necho unverified > '" + marker.string() + "'\n";
    // Right after the digest was taken, another process of this user changes what is at the package's
    // path: it puts another file there, or rewrites the package's own bytes in place.
    const std::function<void(const std::string&)> changes[] = {
        [&](const std::string& path) {
            put(root() / "other", unverified);
            fs::rename(root() / "other", path);
        },
        [&](const std::string& path) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            ASSERT_GE(fd, 0) << std::strerror(errno);
            ASSERT_EQ(::write(fd, unverified.data(), unverified.size()), ssize_t(unverified.size()));
            ::close(fd);
        },
    };
    int round = 0;
    for (const auto& change : changes) {
        for (const Case& c : {Case{".exe", "#!/bin/sh\necho verified > '" + marker.string() + "'\n"},
                              Case{".msi", "verified\n"}}) {
            SCOPED_TRACE(std::to_string(round) + c.path);
            fs::remove(marker);
            const std::string path =
                download_installer("/p/swap" + std::to_string(round++) + c.path, c.installer);
            auto package = update::open_verified_package(path, sha256_hex(c.installer),
                                                         updates().settings.max_package_bytes);
            ASSERT_TRUE(package) << package.error();
            change(path);
            auto started = update::start_installer(package.value());
            ASSERT_TRUE(started) << started.error();
            int status = 0;
            ASSERT_EQ(::waitpid(started.value(), &status, 0), started.value());
            EXPECT_EQ(slurp(marker), "verified\n");
        }
    }
}

TEST_F(UpdateInstallTest, PathsAreJudgedByTheirCanonicalFormInsideThePrivateTemporaryFolder) {
    put(packages() / "sub/x.exe", "x");
    put(packages() / "x.zip", "x");
    put(packages() / "x.MSI", "x");
    fs::create_directories(packages() / "dir.exe");
    put(packages().string() + "-sibling/x.exe", "x");  // a sibling whose name begins the same
    put(root() / "outside/x.exe", "x");
    fs::create_symlink(root() / "outside/x.exe", packages() / "in-link.exe");
    struct Case {
        std::string path, error;  // error empty: accepted, as `canonical`
        std::string canonical = {};
    };
    const std::string illegal = "补丁路径包含非法字符";
    const std::string outside = "补丁文件必须位于系统临时目录";
    const Case cases[] = {
        {"", illegal},
        {(packages() / "%TEMP%x.exe").string(), illegal},
        {(packages() / "a\"b.exe").string(), illegal},
        {(packages() / "a\nb.exe").string(), illegal},
        {std::string("a\0b.exe", 7), illegal},
        {(packages() / "missing.exe").string(), "补丁文件不存在"},
        {(packages() / "x.zip").string(), "仅支持 .exe/.msi 补丁安装包"},
        {(root() / "outside/x.exe").string(), outside},
        {packages().string() + "-sibling/x.exe", outside},
        {(packages() / "in-link.exe").string(), outside},  // the link's target counts
        {(packages() / "sub/x.exe").string(), "", (packages() / "sub/x.exe").string()},
        {(packages() / "sub/../x.MSI").string(), "", (packages() / "x.MSI").string()},
        {(packages() / "dir.exe").string(), "",
         (packages() / "dir.exe").string()},  // fails only at the start
    };
    for (const auto& c : cases) {
        auto r = update::validate_patch_path(c.path);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.path << ": " << r.error();
            EXPECT_EQ(r.value(), fs::path(c.canonical));
        } else {
            ASSERT_FALSE(r) << c.path;
            EXPECT_EQ(r.error(), c.error) << c.path;
        }
    }
    const update::OpenPackage folder(::open((packages() / "dir.exe").c_str(), O_RDONLY | O_CLOEXEC),
                                     packages() / "dir.exe");
    EXPECT_EQ(update::start_installer(folder).error().rfind("启动补丁安装失败: ", 0), 0u);
    EXPECT_EQ(
        update::installer_command("/t/x.MSI"),
        (std::vector<std::string>{"msiexec", "/i", update::kPackageDescriptorPath, "/quiet", "/norestart"}));
    EXPECT_EQ(update::lower_extension(".exe"), "");
    EXPECT_EQ(update::lower_extension("x."), "");
}

}  // namespace
}  // namespace cloudtest
