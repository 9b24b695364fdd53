#pragma once
// The known folders of the user's session, as the XDG base-directory rules give them.
#include <filesystem>
#include <optional>

namespace platform {

// $XDG_DATA_HOME, else $HOME/.local/share; none when neither is set (or not absolute).
std::optional<std::filesystem::path> local_data_dir();
// $XDG_CONFIG_HOME, else $HOME/.config; none when neither is set.
std::optional<std::filesystem::path> config_dir();
// A per-user folder under $TMPDIR (else /tmp), created with mode 0700 and owned by this user, so that
// nothing written there can be read or replaced by another account.
std::filesystem::path private_temp_dir();

}  // namespace platform
