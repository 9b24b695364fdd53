#include "platform/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

namespace platform {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v || v[0] != '/') return std::nullopt;
    return std::filesystem::path(v);
}

std::optional<std::filesystem::path> xdg(const char* var, const char* home_suffix) {
    if (auto p = absolute_env(var)) return p;
    if (auto home = absolute_env("HOME")) return *home / home_suffix;
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> local_data_dir() { return xdg("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> config_dir() { return xdg("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> cache_dir() { return xdg("XDG_CACHE_HOME", ".cache"); }

bool ensure_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // lstat: a link planted in the folder's place is not followed, and not ours.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return false;
    return true;
}

int create_new_file(const std::filesystem::path& path, mode_t mode) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
    // O_EXCL: a name planted again between the two calls is refused, not used; O_NONBLOCK: opening never
    // waits (it only matters for what is not a regular file, which O_EXCL already refuses).
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    // The mode exactly as asked, whatever the umask took away (the writer still needs to write).
    if (::fchmod(fd, mode) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        errno = err;
        return -1;
    }
    return fd;
}

std::optional<std::filesystem::path> private_temp_dir() {
    const std::filesystem::path base = absolute_env("TMPDIR").value_or("/tmp");
    const auto own = base / ("plenora-" + std::to_string(::geteuid()));
    if (ensure_private_dir(own)) return own;

    // The usual name is taken: one folder with a random name for the rest of the run.
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::filesystem::path> chosen;
    std::lock_guard lock(mutex);
    if (auto it = chosen.find(base); it != chosen.end()) {
        if (ensure_private_dir(it->second)) return it->second;
        return std::nullopt;
    }
    std::string templ = (base / "plenora-XXXXXX").string();
    if (!::mkdtemp(templ.data())) return std::nullopt;
    chosen.emplace(base, templ);
    return std::filesystem::path(templ);
}

}  // namespace platform
