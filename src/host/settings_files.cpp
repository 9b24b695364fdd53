/*
 * Reads and writes whole settings files in one folder with POSIX calls, refusing any file another
 * user could have written. read checks the folder's owner and mode, opens the file relative to
 * that folder without following links, checks its type, owner, mode and size, reads it with a cap,
 * then checks UTF-8. read_json adds a nesting check on an Ok read. write makes a temporary file,
 * writes and flushes it, renames it over the target and flushes the folder; remove counts a
 * missing file as removed.
 */
#include "host/settings_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "host/json_nesting.h"
#include "platform/folders.h"

namespace host {
namespace {

constexpr mode_t kFileMode = 0600;

std::string os_error(int err) { return std::strerror(err); }

bool valid_utf8(std::string_view s) {
    // kSmallest[extra] is the lowest code point each length may carry: C0 80 decodes to 0, which
    // is below 0x80, so that overlong form fails.
    static constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07;
        } else {
            return false;
        }
        // i + extra indexes the last continuation byte, so a sequence cut off at the end of the
        // text fails here.
        if (i + extra >= s.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
        if (cp < kSmallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take only part of the text; the loop keeps going with the rest.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

SettingsFiles::SettingsFiles(shell::Result<std::filesystem::path> folder) : folder_(std::move(folder)) {}

SettingsRead SettingsFiles::read(std::string_view name) const {
    using S = SettingsRead::Outcome;
    if (!folder_) return {S::Failed, {}, folder_.error()};
    const auto path = folder_.value() / name;
    // The folder first: whether anyone else can reach its files decides what their mode may be.
    const int dir = ::open(folder_.value().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        const int err = errno;
        if (err == ENOENT) return {S::Missing, {}, {}};
        return {S::Failed, {}, os_error(err)};
    }
    struct stat folder_st {};
    // A failing fstat counts as an open folder, so a writable file is then refused.
    const bool folder_closed =
        ::fstat(dir, &folder_st) == 0 && folder_st.st_uid == ::geteuid() && (folder_st.st_mode & 077) == 0;
    // Opening relative to the checked handle ties the file to that folder; O_NOFOLLOW turns a link
    // into ELOOP, and O_NONBLOCK keeps a FIFO from blocking the open.
    const int fd = ::openat(dir, std::string(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // errno is kept before close(dir) can change it.
    const int open_err = errno;
    ::close(dir);
    if (fd < 0) {
        if (open_err == ENOENT) return {S::Missing, {}, {}};
        if (open_err == ELOOP) return {S::Refused, {}, path.string() + " is a symbolic link"};
        return {S::Failed, {}, os_error(open_err)};
    }
    struct stat st {};
    SettingsRead result{S::Ok, {}, {}};
    const auto too_large = [&] {
        return SettingsRead{
            S::Refused,
            {},
            path.string() + " is larger than " + std::to_string(kMaxSettingsFileBytes) + " bytes"};
    };
    if (::fstat(fd, &st) != 0) {
        result = {S::Failed, {}, os_error(errno)};
    } else if (!S_ISREG(st.st_mode)) {
        result = {S::Refused, {}, path.string() + " is not a regular file"};
    } else if (st.st_uid != ::geteuid()) {
        result = {S::Refused, {}, path.string() + " is not owned by this user"};
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !folder_closed) {
        result = {S::Refused, {}, path.string() + " may be written by other users"};
    } else if (static_cast<std::uintmax_t>(st.st_size) > kMaxSettingsFileBytes) {
        result = too_large();
    } else {
        // At most one byte more than the limit: a file that grew since fstat is refused all the same.
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                result = {S::Failed, {}, os_error(errno)};
                break;
            }
            if (n == 0) break;
            result.text.append(buf, static_cast<std::size_t>(n));
            if (result.text.size() > kMaxSettingsFileBytes) {
                result = too_large();
                break;
            }
        }
        // Only a complete read is checked, since a failed or oversized read has already left
        // result not Ok.
        if (result.ok() && !valid_utf8(result.text)) result = {S::Failed, {}, "not UTF-8 text"};
    }
    ::close(fd);
    return result;
}

SettingsRead SettingsFiles::read_json(std::string_view name) const {
    SettingsRead read = this->read(name);
    // Missing, refused and failed reads pass through unchanged; an Ok read implies folder_ holds a
    // path for the message.
    if (read.ok() && json_too_deep(read.text, kMaxSettingsJsonDepth)) {
        return {SettingsRead::Outcome::Refused,
                {},
                (folder_.value() / name).string() + " nests deeper than " +
                    std::to_string(kMaxSettingsJsonDepth) + " levels"};
    }
    return read;
}

SettingsWrite SettingsFiles::write(std::string_view name, std::string_view text) const {
    using S = SettingsWrite::Outcome;
    if (!folder_) return {S::FolderFailed, folder_.error()};
    const auto& folder = folder_.value();
    // Cleared so that a refusal without a system error is reported as a folder not of this user.
    errno = 0;
    if (!platform::ensure_private_dir(folder)) {
        return {S::FolderFailed, errno ? os_error(errno) : folder.string() + " is not a folder of this user"};
    }
    const auto path = folder / name;
    auto temp = path;
    // The temporary sits beside the target, e.g. hotkey.json.tmp, so the rename never crosses
    // folders.
    temp += ".tmp";
    const int fd = platform::create_new_file(temp, kFileMode);
    if (fd < 0) return {S::WriteFailed, os_error(errno)};
    // fsync comes before rename, so the new name never points at content not yet on disk.
    bool ok = write_all(fd, text) && ::fsync(fd) == 0;
    int err = errno;
    // A close failure counts only when every step before it succeeded, so the first error is the
    // one reported.
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return {S::WriteFailed, os_error(err)};
    }
    // The rename itself reaches the disk with the folder.
    if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

bool SettingsFiles::remove(std::string_view name, std::string* error) const {
    if (!folder_) {
        if (error) *error = folder_.error();
        return false;
    }
    // ENOENT counts as success, so removing a file twice is no error.
    if (::unlink((folder_.value() / name).c_str()) == 0 || errno == ENOENT) return true;
    if (error) *error = os_error(errno);
    return false;
}

}  // namespace host
