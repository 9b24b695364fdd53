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

// The web view's own data (and cache) folder inside the application's data (cache) folder: <dir>/webview.
std::string web_data_dir(std::string_view app_dir);
// WebKit's local-storage file of the embedded pages' origin inside a web view data folder:
// <dir>/localstorage/<scheme>_<host>_0.localstorage (SQLite, table ItemTable, values UTF-16LE).
std::string local_storage_file(std::string_view web_data_dir);

}  // namespace shell
