#pragma once
// The known folders of the user's session, as the XDG base-directory rules give them, and private
// folders of this user. The one place that reads the XDG variables: the framework and the host both
// take their folders from here.
#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace platform {

// $XDG_DATA_HOME, else $HOME/.local/share; none when neither is set (or not absolute).
std::optional<std::filesystem::path> local_data_dir();
// $XDG_CONFIG_HOME, else $HOME/.config; none when neither is set.
std::optional<std::filesystem::path> config_dir();
// $XDG_CACHE_HOME, else $HOME/.cache; none when neither is set.
std::optional<std::filesystem::path> cache_dir();

// Makes `dir` (its missing parents with the usual modes, itself with mode 0700) and checks that it is a
// real folder (not a link) owned by this user; a folder of ours that others may read is narrowed to
// 0700. False when it cannot be made or is not ours: nothing may then be written there.
bool ensure_private_dir(const std::filesystem::path& dir);

// Creates a new, empty file at `path` for writing, with `mode`: whatever is there first (a file left by an
// interrupted write, a link, a FIFO) is removed, never opened, so nothing is written through a link and a
// FIFO cannot block the caller. The descriptor (close-on-exec), or -1 with errno set (a folder in the way:
// EISDIR or EEXIST).
int create_new_file(const std::filesystem::path& path, mode_t mode);

// A folder of this user's own under $TMPDIR (else /tmp): "plenora-<uid>", mode 0700. When that name is
// taken by something that is not ours (another account's folder, a link), a fresh folder with a random
// name is made instead, once per run for each temp root, and used from then on. None when neither can be
// had: the refused folder is never handed out. Any thread.
std::optional<std::filesystem::path> private_temp_dir();

}  // namespace platform
