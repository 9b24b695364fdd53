#include "shell/dirs.h"

#include <cstdlib>

namespace shell {
namespace {

// An XDG variable counts only when it holds an absolute path, as the base-directory rules say.
Result<std::string> base(const char* var, const char* under_home, std::string_view identifier) {
    const char* xdg = std::getenv(var);
    std::string root;
    if (xdg && xdg[0] == '/') {
        root = xdg;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        root = std::string(home) + "/" + under_home;
    } else {
        return fail(std::string("cannot determine the folder: neither ") + var + " nor HOME is set");
    }
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root + "/" + std::string(identifier);
}

}  // namespace

Result<std::string> config_dir_for(std::string_view identifier) {
    return base("XDG_CONFIG_HOME", ".config", identifier);
}
Result<std::string> data_dir_for(std::string_view identifier) {
    return base("XDG_DATA_HOME", ".local/share", identifier);
}
Result<std::string> cache_dir_for(std::string_view identifier) {
    return base("XDG_CACHE_HOME", ".cache", identifier);
}

}  // namespace shell
