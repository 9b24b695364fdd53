#include "platform/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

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

std::filesystem::path private_temp_dir() {
    std::filesystem::path base = absolute_env("TMPDIR").value_or("/tmp");
    auto dir = base / ("plenora-" + std::to_string(::getuid()));
    ::mkdir(dir.c_str(), 0700);
    struct stat st {};
    // Refuse a folder that someone else made (or a link planted in its place): use a fresh name.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 0077) != 0) {
        std::string templ = (base / "plenora-XXXXXX").string();
        if (::mkdtemp(templ.data())) return templ;
    }
    return dir;
}

}  // namespace platform
