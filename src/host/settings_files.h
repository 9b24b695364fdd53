#pragma once
// The host's small settings files (hotkey.json, zvn_auto_update.json, user_id, device_id,
// telemetry_consent, ...): each read whole and written whole, in one folder of the user's own.
//
// Writing goes through "<name>.tmp" in the same folder: made anew (whatever lies at that name is removed
// first, never opened), written, flushed to disk (fsync), then renamed over the file, so a reader sees the
// old file or the new one, never half of one. The folder is made with mode 0700, the files with 0600: a
// file that had a wider mode gets 0600 with its next write.
// Reading takes a regular file owned by this user (a link, a FIFO or a file of another account is refused
// with a reason the caller can log, and its content is not used). A file that others may write is read
// only inside a folder of this user that no one else may enter, where no one else can reach it (as editors
// leave files under umask 002). Settings files are small: a larger one is refused before it is read.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace host {

// The largest settings file read: every one of them holds a few dozen bytes.
inline constexpr std::size_t kMaxSettingsFileBytes = 64 * 1024;
// The deepest nesting read_json accepts: the settings hold flat objects and a list.
inline constexpr int kMaxSettingsJsonDepth = 16;

struct SettingsRead {
    enum class Outcome {
        Ok,       // `text` holds the content, valid UTF-8
        Missing,  // no such file
        Refused,  // not trusted, or too large (see above); `error` says why
        Failed,   // could not be read, or not UTF-8 text; `error` says why
    };
    Outcome outcome = Outcome::Missing;
    std::string text;
    std::string error;
    bool ok() const { return outcome == Outcome::Ok; }
};

struct SettingsWrite {
    enum class Outcome {
        Ok,
        FolderFailed,  // the folder could not be made (or is not ours); `error` says why
        WriteFailed,   // writing, flushing or renaming failed; the old file is unchanged
    };
    Outcome outcome = Outcome::Ok;
    std::string error;
    bool ok() const { return outcome == Outcome::Ok; }
};

// One folder of settings files. Thread-safe as far as the file system is: two writers of one file may
// each win, but neither leaves a torn file.
class SettingsFiles {
public:
    // `folder` fails when it could not be determined (no HOME): every operation then fails with that text.
    explicit SettingsFiles(shell::Result<std::filesystem::path> folder);

    // The folder, or why it could not be determined.
    const shell::Result<std::filesystem::path>& folder() const { return folder_; }

    SettingsRead read(std::string_view name) const;
    // read, and a text that nests deeper than kMaxSettingsJsonDepth is Refused (before any JSON reader
    // sees it).
    SettingsRead read_json(std::string_view name) const;
    SettingsWrite write(std::string_view name, std::string_view text) const;
    // Deletes the file; a missing file is no error. False with `error` set on failure.
    bool remove(std::string_view name, std::string* error = nullptr) const;

private:
    shell::Result<std::filesystem::path> folder_;
};

}  // namespace host
