#include "update/install.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/folders.h"
#include "update/sha256.h"
#include "update/state.h"
#include "update/text.h"

extern char** environ;

namespace update {
namespace {

namespace fs = std::filesystem;

// Refused anywhere in a package path, in this order of testing.
constexpr char kRefusedCharacters[] = {'\0', '"', '\n', '\r', '%'};

bool inside(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator of the folder
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

// MFD_EXEC (Linux 6.3), which the C library's headers may not have yet.
#ifdef MFD_EXEC
constexpr unsigned kMemfdExec = MFD_EXEC;
#else
constexpr unsigned kMemfdExec = 0x0010U;
#endif

bool write_all(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The spawn attributes of a fresh process: no signal blocked, the default action for every signal, and
// none of this program's files open but the standard three and the package as descriptor 3.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    explicit SpawnSetup(int package_fd) {
        posix_spawnattr_init(&attr);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        posix_spawn_file_actions_init(&actions);
        // dup2 clears close-on-exec, also when the descriptor already is 3.
        posix_spawn_file_actions_adddup2(&actions, package_fd, 3);
        posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

std::string lower_extension(const fs::path& path) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return ascii_lower(std::string_view(name).substr(dot + 1));
}

shell::Result<fs::path> validate_patch_path(std::string_view text) {
    if (text.empty()) return shell::fail("补丁路径包含非法字符");
    for (char c : kRefusedCharacters) {
        if (text.find(c) != std::string_view::npos) return shell::fail("补丁路径包含非法字符");
    }
    const fs::path given(text);
    std::error_code ec;
    if (!fs::exists(given, ec)) return shell::fail("补丁文件不存在");
    const fs::path canonical = fs::canonical(given, ec);
    if (ec) return shell::fail("解析补丁路径失败: " + ec.message());
    const std::string extension = lower_extension(canonical);
    if (extension != "exe" && extension != "msi") return shell::fail("仅支持 .exe/.msi 补丁安装包");
    const std::optional<fs::path> temp = platform::private_temp_dir();
    if (!temp) return shell::fail("解析临时目录失败: there is no private temporary folder of this user");
    const fs::path temp_canonical = fs::canonical(*temp, ec);
    if (ec) return shell::fail("解析临时目录失败: " + ec.message());
    if (!inside(canonical, temp_canonical)) return shell::fail("补丁文件必须位于系统临时目录");
    return canonical;
}

std::vector<std::string> installer_command(const fs::path& canonical) {
    if (lower_extension(canonical) == "msi")
        return {"msiexec", "/i", kPackageDescriptorPath, "/quiet", "/norestart"};
    return {canonical.string(), "/silent", "/norestart"};
}

OpenPackage::OpenPackage(OpenPackage&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), canonical_(std::move(other.canonical_)) {}

OpenPackage::~OpenPackage() {
    if (fd_ >= 0) ::close(fd_);
}

shell::Result<OpenPackage> open_verified_package(const fs::path& canonical, const std::string& expected,
                                                 std::uint64_t max_bytes) {
    const auto failed = [](const std::string& cause) { return shell::fail("读取补丁文件失败: " + cause); };
    // Not blocking: what stands at the path now may be a FIFO, which is refused below, not waited for.
    const OpenPackage file(::open(canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK),
                           canonical);
    if (file.fd() < 0) return failed(std::strerror(errno));
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) return failed(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return failed(canonical.string() + " is not a regular file");

    // The copy in memory: created executable where the kernel has the flag for it (from 6.3 on, its
    // setting vm.memfd_noexec may otherwise create it not executable; older kernels refuse the flag,
    // and where that setting forbids executable copies an .exe then fails at its start, an .msi not).
    int copy_fd = ::memfd_create("plenora-package", MFD_CLOEXEC | MFD_ALLOW_SEALING | kMemfdExec);
    if (copy_fd < 0 && (errno == EINVAL || errno == EACCES))
        copy_fd = ::memfd_create("plenora-package", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    OpenPackage package(copy_fd, canonical);
    if (package.fd() < 0) return failed(std::string("copying it into memory: ") + std::strerror(errno));

    // One read of the file into the copy, no more than a download may bring.
    std::uint64_t copied = 0;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(file.fd(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(std::strerror(errno));
        if (n == 0) break;
        copied += static_cast<std::uint64_t>(n);
        if (copied > max_bytes) return failed("larger than " + std::to_string(max_bytes) + " bytes");
        if (!write_all(package.fd(), buffer, static_cast<std::size_t>(n)))
            return failed(std::string("copying it into memory: ") + std::strerror(errno));
    }
    // Sealed before its digest is taken: from here on nobody can change the copy, not even a process of
    // this user that opens it through /proc/<pid>/fd (which it could until now).
    if (::fcntl(package.fd(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
        return failed(std::string("sealing its copy: ") + std::strerror(errno));
    if (::lseek(package.fd(), 0, SEEK_SET) != 0) return failed(std::strerror(errno));
    auto actual = sha256_of_descriptor(package.fd());
    if (!actual) return failed(actual.error());
    if (actual.value() != expected)
        return shell::fail("补丁文件校验失败，拒绝安装: 期望 " + expected + ", 实际 " + actual.value());
    // Read from its start by whoever gets it as a descriptor.
    if (::lseek(package.fd(), 0, SEEK_SET) != 0) return failed(std::strerror(errno));
    return package;
}

shell::Result<pid_t> start_installer(const OpenPackage& package) {
    const std::vector<std::string> command = installer_command(package.canonical());
    std::vector<char*> argv;
    for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    SpawnSetup setup(package.fd());
    pid_t pid = -1;
    // msiexec is looked up on PATH; a package is executed through its descriptor, as descriptor 3 of the
    // new process (a script's interpreter reads it there too). No shell reads either.
    const int rc =
        command.front() == "msiexec"
            ? ::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), environ)
            : ::posix_spawn(&pid, kPackageDescriptorPath, &setup.actions, &setup.attr, argv.data(), environ);
    if (rc != 0) return shell::fail("启动补丁安装失败: " + command.front() + ": " + std::strerror(rc));
    return pid;
}

shell::Result<void> wait_for_installer(pid_t pid, std::chrono::milliseconds watch,
                                       std::chrono::milliseconds poll) {
    const auto deadline = std::chrono::steady_clock::now() + watch;
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended < 0 && errno == EINTR) continue;
        if (ended < 0) return shell::fail(std::string("等待补丁安装进程失败: ") + std::strerror(errno));
        if (ended == pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
            const std::string code = WIFEXITED(status) ? std::to_string(WEXITSTATUS(status)) : "未知";
            return shell::fail("补丁安装进程提前退出（退出码: " + code + "），安装未完成");
        }
        if (std::chrono::steady_clock::now() >= deadline) return {};  // still running: it goes on alone
        std::this_thread::sleep_for(poll);
    }
}

rt::Task<shell::Result<void>> apply_patch_impl(host::Host& host, std::string path) {
    Updates& updates = updates_of(host);
    const Settings settings = updates.settings;
    auto canonical = validate_patch_path(path);
    if (!canonical) co_return shell::fail(canonical.error());
    const std::optional<std::string> expected = updates.verified_digest(canonical.value());
    if (!expected) co_return shell::fail("补丁文件未经本次下载校验，拒绝安装");

    // The digest once more right before the start, of the sealed copy the installer is started from: the
    // file may have changed since it was verified, and may be changed or replaced after this.
    std::optional<shell::Result<pid_t>> started;
    auto check_and_start = [&]() {
        auto package = open_verified_package(canonical.value(), *expected, settings.max_package_bytes);
        if (!package) {
            started = shell::fail(package.error());
        } else {
            started = start_installer(package.value());
        }
    };
    co_await host.runtime().blocking(check_and_start);
    if (!*started) co_return shell::fail(started->error());

    const pid_t pid = started->value();
    std::optional<shell::Result<void>> watched;
    auto watch = [pid, &settings, &watched] {
        watched = wait_for_installer(pid, settings.installer_watch, settings.installer_poll);
    };
    std::string job_failure;
    try {
        co_await host.runtime().blocking(watch);
    } catch (const std::exception& e) {
        job_failure = e.what();
    }
    if (!watched) co_return shell::fail("等待补丁安装进程任务失败: " + job_failure);
    if (!*watched) co_return shell::fail(watched->error());

    if (updates.request_exit) updates.request_exit();
    co_return shell::Result<void>{};
}

rt::Task<host::CommandResult> apply_patch(host::Call call) {
    std::string path = call.arg<std::string>("patchPath");
    auto applied = co_await apply_patch_impl(call.host, std::move(path));
    if (!applied) co_return host::CommandError{applied.error()};
    co_return host::Json(nullptr);
}

}  // namespace update
