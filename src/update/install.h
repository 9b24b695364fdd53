#pragma once
// Installing a verified package: the path is checked (only .exe and .msi in the private temporary folder,
// judged by its canonical form), the package must be one that a download of this run verified and still
// hold the digest it had then, its installer is started silently with an argument vector (no shell), and
// watched for a short while; one that has not failed by then counts as started, and the program asks to
// end so that the installer can replace its files.
// The package is read once, into a copy in memory that is then sealed (nobody can change it any more);
// the digest is taken of that copy and the installer is started from it, so what runs is exactly what
// was verified, whatever is written into the file or put at its path meanwhile. The copy lives in memory
// (or swap) while the installer runs: at most the download's size limit, 500 MiB.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "host/command.h"
#include "host/host.h"
#include "runtime/runtime.h"
#include "shell/result.h"

namespace update {

// The canonical path, or "补丁路径包含非法字符", "补丁文件不存在", "解析补丁路径失败: {}",
// "仅支持 .exe/.msi 补丁安装包", "解析临时目录失败: {}", "补丁文件必须位于系统临时目录".
shell::Result<std::filesystem::path> validate_patch_path(std::string_view text);

// The lower-cased text after the last "." of the last component ("" when there is none, or when the only
// dot is the component's first character).
std::string lower_extension(const std::filesystem::path& path);

// The installer's argument vector: msiexec /i <package> /quiet /norestart for an .msi (the package as
// kPackageDescriptorPath), else <path> /silent /norestart.
std::vector<std::string> installer_command(const std::filesystem::path& canonical);

// A package opened for its start (the descriptor is closed with it): its sealed copy.
class OpenPackage {
public:
    OpenPackage(int fd, std::filesystem::path canonical) : fd_(fd), canonical_(std::move(canonical)) {}
    OpenPackage(OpenPackage&& other) noexcept;
    OpenPackage& operator=(OpenPackage&&) = delete;
    ~OpenPackage();
    int fd() const { return fd_; }
    const std::filesystem::path& canonical() const { return canonical_; }

private:
    int fd_;
    std::filesystem::path canonical_;
};

// Opens the package at `canonical` (not through a link, nothing but a regular file), copies it into a
// sealed memfd (refusing one of more than `max_bytes`), and takes the copy's digest, which must be
// `expected`. Errors: "读取补丁文件失败: {}", "补丁文件校验失败，拒绝安装: 期望 {}, 实际 {}".
shell::Result<OpenPackage> open_verified_package(const std::filesystem::path& canonical,
                                                 const std::string& expected, std::uint64_t max_bytes);

// The name under which a started installer reaches the package: its descriptor 3.
inline constexpr const char* kPackageDescriptorPath = "/proc/self/fd/3";

// Starts the installer from the open package, never from its path: an .exe is executed through its
// descriptor (with its canonical path as argv[0]); msiexec, found on PATH, gets the package as
// kPackageDescriptorPath in place of the path. "启动补丁安装失败: {}".
shell::Result<pid_t> start_installer(const OpenPackage& package);

// Watches the started installer for `watch`, every `poll`: success once it ended with 0 or is still
// running at the end; "补丁安装进程提前退出（退出码: {}），安装未完成" ("未知" when it ended by a signal), or
// "等待补丁安装进程失败: {}". Blocks its thread. The installer is never stopped.
shell::Result<void> wait_for_installer(pid_t pid, std::chrono::milliseconds watch,
                                       std::chrono::milliseconds poll);

// Checks, starts and watches the installer, then requests the program's exit. Errors: those above, and
// "补丁文件未经本次下载校验，拒绝安装", "读取补丁文件失败: {}", "补丁文件校验失败，拒绝安装: 期望 {}, 实际
// {}", "等待补丁安装进程任务失败: {}".
rt::Task<shell::Result<void>> apply_patch_impl(host::Host& host, std::string path);

// Command: `patchPath`; null, after the exit was requested.
rt::Task<host::CommandResult> apply_patch(host::Call call);

}  // namespace update
