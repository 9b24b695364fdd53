/*
 * Builds the application's per-user folder paths by appending its identifier to a session folder,
 * and the web view's folder and local-storage file paths below one of them.
 */
#include "shell/dirs.h"

#include <filesystem>
#include <optional>

#include "platform/folders.h"
#include "shell/shell.h"

namespace shell {
namespace {

Result<std::string> under(const std::optional<std::filesystem::path>& root, const char* var,
                          std::string_view identifier) {
    // A missing session folder becomes a failure that names the variable tried, for example
    // XDG_CACHE_HOME for cache_dir_for.
    if (!root) return fail(std::string("cannot determine the folder: neither ") + var + " nor HOME is set");
    // lexically_normal folds "." and ".." and doubled separators without touching the disk.
    return (*root / identifier).lexically_normal().string();
}

}  // namespace

Result<std::string> config_dir_for(std::string_view identifier) {
    return under(platform::config_dir(), "XDG_CONFIG_HOME", identifier);
}
Result<std::string> data_dir_for(std::string_view identifier) {
    return under(platform::local_data_dir(), "XDG_DATA_HOME", identifier);
}
Result<std::string> cache_dir_for(std::string_view identifier) {
    return under(platform::cache_dir(), "XDG_CACHE_HOME", identifier);
}

std::string web_data_dir(std::string_view app_dir) { return std::string(app_dir) + "/webview"; }

std::string local_storage_file(std::string_view web_data_dir) {
    return std::string(web_data_dir) + "/localstorage/" + std::string(kScheme) + "_" + std::string(kHost) +
           "_0.localstorage";
}

}  // namespace shell
