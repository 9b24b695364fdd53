/*
 * Turns a failed open or write of the storage file into a Cause plus the error's own text, and
 * builds the error text the page shows. diagnose first trusts a cause carried by FailureError,
 * then the SQLite primary code or errno. Only when those leave the cause open does it probe the
 * folder, the file and free space. These probes read the disk as it is at call time, so the answer
 * reflects the state right after the failure.
 */
#include "storage/causes.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "storage/database.h"

namespace storage {
namespace {

constexpr const char* kWriteFailed = "写入本地存储失败";

// If statvfs itself fails this gives false, so unknown free space is never reported as Full.
bool disk_full(const std::filesystem::path& folder) {
    struct statvfs vfs {};
    return ::statvfs(folder.c_str(), &vfs) == 0 && vfs.f_bavail == 0;
}

std::optional<Failure> unwritable_folder(const std::filesystem::path& folder) {
    // X_OK is asked as well as W_OK because creating the file or its log inside the folder needs
    // search permission.
    if (::access(folder.c_str(), W_OK | X_OK) == 0) return std::nullopt;
    const int err = errno;
    if (err == ENOENT) return std::nullopt;  // made again when it is needed
    return Failure{Cause::FolderReadOnly, std::strerror(err)};
}

}  // namespace

const char* cause_name(Cause cause) {
    switch (cause) {
        case Cause::Full:
            return "full";
        case Cause::FolderReadOnly:
            return "folder-readonly";
        case Cause::FolderForeign:
            return "folder-foreign";
        case Cause::FileReadOnly:
            return "file-readonly";
        case Cause::FileUnwritable:
            return "file-unwritable";
        case Cause::Locked:
            return "locked";
        case Cause::TooLarge:
            return "too-large";
        case Cause::Other:
            break;
    }
    return "other";
}

std::optional<Failure> unwritable_file(const std::filesystem::path& file) {
    // Checks the database and its WAL log beside it; a name that does not exist yet is skipped.
    for (const std::string& name : {file.string(), file.string() + "-wal"}) {
        if (::access(name.c_str(), W_OK) == 0) continue;
        const int err = errno;
        if (err == ENOENT) continue;
        struct stat st {};
        // FileReadOnly only for a file this process owns whose owner-write bit is clear; another
        // owner or other refusals fall to FileUnwritable.
        if (err == EACCES && ::stat(name.c_str(), &st) == 0 && st.st_uid == ::geteuid() &&
            (st.st_mode & S_IWUSR) == 0)
            return Failure{Cause::FileReadOnly, std::strerror(err)};
        return Failure{Cause::FileUnwritable, std::strerror(err)};
    }
    return std::nullopt;
}

Failure diagnose(const std::exception& error, const std::filesystem::path& folder,
                 const std::filesystem::path& file) {
    if (const auto* known = dynamic_cast<const FailureError*>(&error)) return known->failure;
    int primary = 0;
    int err = 0;
    // Extended codes are masked to the primary code: SQLITE_IOERR_WRITE 778 & 0xff = 10,
    // SQLITE_IOERR.
    if (const auto* db = dynamic_cast<const DbError*>(&error)) primary = db->code() & 0xff;
    if (const auto* sys = dynamic_cast<const std::system_error*>(&error)) err = sys->code().value();
    const std::string what = error.what();
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return {Cause::Locked, what};
    if (primary == SQLITE_TOOBIG) return {Cause::TooLarge, what};
    if (primary == SQLITE_FULL || err == ENOSPC || err == EDQUOT) return {Cause::Full, what};
    // What the error alone does not tell (SQLite names a failed write an I/O error): the state of the
    // folder and the file now.
    if (auto f = unwritable_folder(folder)) return *f;
    if (auto f = unwritable_file(file)) return *f;
    // EROFS comes after the probes so that a cause found on the folder or file wins.
    if (err == EROFS) return {Cause::FolderReadOnly, what};
    if (primary == SQLITE_READONLY) return {Cause::FileUnwritable, what};
    if (disk_full(folder)) return {Cause::Full, what};
    return {Cause::Other, what};
}

std::string write_error(const Failure& failure) {
    return std::string(kWriteFailed) + " [" + cause_name(failure.cause) + "]: " + failure.detail;
}

}  // namespace storage
