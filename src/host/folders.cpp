#include "host/folders.h"

#include "shell/dirs.h"

namespace host {
namespace {

// The identity files of the cloud client live apart from the application's configuration.
constexpr std::string_view kIdentityFolder = "zorvane-template";

shell::Result<std::filesystem::path> as_path(const shell::Result<std::string>& r) {
    if (!r) return shell::fail(r.error());
    return std::filesystem::path(r.value());
}

}  // namespace

Folders Folders::standard(std::string_view identifier) {
    return Folders{as_path(shell::config_dir_for(identifier)),
                   as_path(shell::config_dir_for(kIdentityFolder)), as_path(shell::data_dir_for(identifier))};
}

Folders Folders::inside(const std::filesystem::path& root) {
    return Folders{root / "config", root / "identity", root / "data"};
}

}  // namespace host
