#pragma once
// Why the storage cannot be written: the cause the user is told, told apart by what failed and by the
// state of the disk, the folder and the file at that moment. A write's error text carries it in a form
// the page reads ("写入本地存储失败 [full]: database or disk is full"):
//   full             the disk (or the user's quota) is full
//   folder-readonly  the data folder cannot be written (permissions, a read-only file system)
//   folder-foreign   the data folder belongs to another user: nothing is written into it
//   file-readonly    the storage file is read-only (its mode)
//   file-unwritable  the storage file cannot be written for another reason (its owner, a read-only mount
//                    of the file itself, an immutable file)
//   locked           another program holds the storage file
//   too-large        a value is over the size limit of a value
//   other            anything else: the plain error is shown
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace storage {

enum class Cause {
    Full,
    FolderReadOnly,
    FolderForeign,
    FileReadOnly,
    FileUnwritable,
    Locked,
    TooLarge,
    Other
};

struct Failure {
    Cause cause = Cause::Other;
    std::string detail;  // the underlying error's own text
};

// A failure whose cause is known where it happens.
class FailureError : public std::runtime_error {
public:
    explicit FailureError(Failure f) : std::runtime_error(f.detail), failure(std::move(f)) {}
    Failure failure;
};

const char* cause_name(Cause cause);

// The cause of a failed open or write of the storage file in `folder`.
Failure diagnose(const std::exception& error, const std::filesystem::path& folder,
                 const std::filesystem::path& file);

// Why the file cannot be written now, when it exists and cannot.
std::optional<Failure> unwritable_file(const std::filesystem::path& file);

// A write's error text for the page.
std::string write_error(const Failure& failure);

}  // namespace storage
