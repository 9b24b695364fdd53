#pragma once
// The application's per-user folders: the session's XDG folders (platform/folders.h) with the
// application's identifier appended.
#include <string>
#include <string_view>

#include "shell/result.h"

namespace shell {

// $XDG_CONFIG_HOME/<identifier>, else ~/.config/<identifier>.
Result<std::string> config_dir_for(std::string_view identifier);
// $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>.
Result<std::string> data_dir_for(std::string_view identifier);
// $XDG_CACHE_HOME/<identifier>, else ~/.cache/<identifier>.
Result<std::string> cache_dir_for(std::string_view identifier);

}  // namespace shell
