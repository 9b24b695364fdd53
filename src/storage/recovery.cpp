/*
 * Carries out a storage file's recovery on disk: a marker naming the aside file, second names for
 * the damaged file and its side files, a new file written under a temporary name and renamed into
 * place, then the marker's removal. A Recovery's `marked` and `set_aside` flags, with presence
 * checks before each link, let set_aside run again after an interruption and skip what is done.
 * unfinished_recovery rebuilds a Recovery from the marker, so the next start resumes with the same
 * aside name. Most steps name themselves to the hook only after the file or folder they changed is
 * synced. Failures throw std::system_error.
 */
#include "storage/recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <string>
#include <system_error>

#include "host/args.h"
#include "host/log.h"

namespace storage {
namespace {

namespace fs = std::filesystem;

// Atomic, so setting the hook while steps run on another thread is no data race.
std::atomic<RecoveryStepHook> step_hook{nullptr};

void step(const char* name) {
    if (auto hook = step_hook.load()) hook(name);
}

// `err` defaults to errno at the call. Callers that close or unlink before failing save errno
// first and pass it, because those calls can change it.
[[noreturn]] void fail(const std::string& what, int err = errno) {
    throw std::system_error(err, std::generic_category(), what);
}

// Appended to the whole name, e.g. "storage.sqlite3" gives "storage.sqlite3.recovering".
fs::path marker_of(const fs::path& file) { return file.string() + ".recovering"; }

// Flushes a file or folder to the disk; a failure is the caller's failure.
void sync(const fs::path& path, bool folder = false) {
    // O_DIRECTORY makes the open fail unless the path is a folder; read-only access is enough for
    // fsync.
    int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) fail("open " + path.string());
    const bool ok = ::fsync(fd) == 0;
    // Saved before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (!ok) fail("fsync " + path.string(), err);
}

void sync_folder(const fs::path& file) { sync(file.parent_path(), true); }

// Writes a small file whole (mode 0600): a temporary name, synced, then its own name.
void write_file(const fs::path& path, const std::string& text) {
    // The temporary file sits beside the target, so the rename stays in one folder and replaces
    // the target atomically.
    const fs::path temp = path.string() + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail("create " + temp.string());
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // An interrupted write is retried. A write of zero bytes is treated as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            fail("write " + temp.string(), err);
        }
        done += static_cast<std::size_t>(n);
    }
    const bool synced = ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (!synced) {
        ::unlink(temp.c_str());
        fail("fsync " + temp.string(), err);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) fail("rename " + temp.string());
}

// Gives the file at `from` a second name `to`: a hard link, or where the file system has none, a synced
// copy made under a temporary name first.
void keep_under(const fs::path& from, const fs::path& to) {
    if (::link(from.c_str(), to.c_str()) == 0) return;
    const int err = errno;
    // Only errors meaning the file system cannot link fall back to a copy. An existing `to`
    // (EEXIST) fails, so callers check presence first.
    if (err != EPERM && err != ENOTSUP && err != EXDEV && err != EMLINK && err != ENOSYS)
        fail("link " + from.string() + " " + to.string(), err);
    const fs::path temp = to.string() + ".tmp";
    std::error_code ec;
    // Overwrites a .tmp left by an interrupted earlier copy.
    fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
    if (ec) throw std::system_error(ec, "copy " + from.string());
    sync(temp);
    if (::rename(temp.c_str(), to.c_str()) != 0) fail("rename " + temp.string());
}

// Names of side and temporary files, so newest_aside picks only main aside files.
bool is_side_name(const std::string& name) {
    for (const char* side : {"-wal", "-shm", "-journal", ".tmp"})
        if (name.ends_with(side)) return true;
    return false;
}

}  // namespace

void set_recovery_step_hook(RecoveryStepHook hook) { step_hook.store(hook); }

fs::path aside_name(const fs::path& file) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const fs::path base = file.string() + ".damaged-" + stamp;
    fs::path name = base;
    // A name also counts as taken when only its -wal is there, so a log kept from an earlier
    // recovery never pairs with this aside file.
    for (int n = 2; present(name) || present(name.string() + "-wal"); ++n)
        name = base.string() + "-" + std::to_string(n);
    return name;
}

std::optional<fs::path> newest_aside(const fs::path& file) {
    const std::string prefix = file.filename().string() + ".damaged-";
    std::optional<fs::path> newest;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(file.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix) || is_side_name(name) || !entry.is_regular_file(ec)) continue;
        // Compared as text: the fixed-width stamp makes later asides compare greater.
        if (!newest || name > newest->filename().string()) newest = entry.path();
    }
    return newest;
}

std::optional<Recovery> unfinished_recovery(const fs::path& file) {
    std::ifstream in(marker_of(file), std::ios::binary);
    if (!in) return std::nullopt;
    const host::Json marker = host::Json::parse(in, nullptr, false);
    // `marked` is true because the marker exists. `set_aside` is false so set_aside repeats its
    // steps, each skipping what is already present.
    Recovery r{file, {}, 0, true, false};
    const std::string prefix = file.filename().string() + ".damaged-";
    // A marker that is not an object with both fields falls through to the removal below, and no
    // recovery resumes.
    if (marker.is_object() && marker.value("aside", host::Json()).is_string() &&
        marker.value("notice", host::Json()).is_number_integer()) {
        const std::string aside = marker["aside"];
        // Only a name of ours beside the file: the marker never sends the recovery elsewhere.
        if (aside.starts_with(prefix) && aside.find('/') == std::string::npos) {
            r.aside = file.parent_path() / aside;
            r.notice_id = marker["notice"];
            return r;
        }
    }
    host::log_warn("[storage] the recovery marker " + marker_of(file).string() +
                   " names no aside file; removed");
    ::unlink(marker_of(file).c_str());
    return std::nullopt;
}

void set_aside(Recovery& r) {
    // The marker is written and synced before any second name, so a crash from here on resumes
    // with this same aside name.
    if (!r.marked) {
        write_file(marker_of(r.file),
                   host::Json{{"aside", r.aside.filename().string()}, {"notice", r.notice_id}}.dump());
        sync_folder(r.file);
        r.marked = true;
        step("marker");
    }
    if (present(r.file) && !present(r.aside)) keep_under(r.file, r.aside);
    sync_folder(r.file);
    step("aside");
    // Each side file gets its aside name before its own name goes, so it always exists under at
    // least one name.
    for (const char* side : {"-wal", "-journal", "-shm"}) {
        const fs::path from = r.file.string() + side;
        if (!present(from)) continue;
        const fs::path to = r.aside.string() + side;
        if (!present(to)) keep_under(from, to);
        if (::unlink(from.c_str()) != 0 && errno != ENOENT) fail("unlink " + from.string());
    }
    sync_folder(r.file);
    step("log");
    r.set_aside = true;
}

void write_new_file(const fs::path& file, const std::vector<Write>& writes,
                    const std::vector<StoredNotice>& notices) {
    const fs::path temp = file.string() + ".new";
    // Leftovers of an interrupted earlier attempt are removed, so O_EXCL below makes a fresh file.
    for (const char* side : {"", "-journal", "-wal", "-shm"}) ::unlink((temp.string() + side).c_str());
    // Made here with its mode: SQLite would make it 0644, and its journal takes the file's mode.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) fail("create " + temp.string());
    ::close(fd);
    try {
        Connection db(temp.string(), Access::Plain);
        db.create_schema();
        step("copy-begun");
        db.apply(writes, true);
        store_notices(db, notices);
        db.close();
        sync(temp);
    } catch (...) {
        // On failure, the partial new file and its journal are removed and the storage file is
        // untouched.
        for (const char* side : {"", "-journal"}) ::unlink((temp.string() + side).c_str());
        throw;
    }
    step("copy");
    // Side files at the file's name would be opened as the new file's log; they are renamed to
    // unused aside names, not deleted.
    for (const char* side : {"-wal", "-journal", "-shm"}) {
        const fs::path stray = file.string() + side;
        if (present(stray) && ::rename(stray.c_str(), aside_name(stray).c_str()) != 0)
            fail("rename " + stray.string());
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) fail("rename " + temp.string());
    sync_folder(file);
    step("swap");
}

void forget_recovery(const Recovery& r) {
    // ENOENT is accepted, so a repeated call after the marker is gone succeeds.
    if (::unlink(marker_of(r.file).c_str()) != 0 && errno != ENOENT)
        fail("unlink " + marker_of(r.file).string());
    sync_folder(r.file);
    step("done");
}

bool present(const std::filesystem::path& p) {
    // lstat, so a dangling symbolic link counts as present.
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace storage
