#include "shell/dirs.h"

#include <filesystem>
#include <optional>

#include "platform/folders.h"

namespace shell {
namespace {

Result<std::string> under(const std::optional<std::filesystem::path>& root, const char* var,
                          std::string_view identifier) {
    if (!root) return fail(std::string("cannot determine the folder: neither ") + var + " nor HOME is set");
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

}  // namespace shell
