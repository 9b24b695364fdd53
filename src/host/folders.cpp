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

// The identity folder in the configuration folder; without one, in the current folder (taken once, at
// start, so that the files stay where they are if the working folder changes).
shell::Result<std::filesystem::path> identity_folder() {
    if (auto in_config = as_path(shell::config_dir_for(kIdentityFolder))) return in_config;
    std::error_code ec;
    std::filesystem::path here = std::filesystem::current_path(ec);
    if (ec) here = ".";
    return here / kIdentityFolder;
}

}  // namespace

Folders Folders::standard(std::string_view identifier) {
    return Folders{as_path(shell::config_dir_for(identifier)), identity_folder(),
                   as_path(shell::data_dir_for(identifier))};
}

Folders Folders::inside(const std::filesystem::path& root) {
    return Folders{root / "config", root / "identity", root / "data"};
}

}  // namespace host
