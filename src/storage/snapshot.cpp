/*
 * Runs a reader callback against a copy of a database and its -wal log placed in a fresh private
 * temporary folder, so SQLite's replay and side files never touch the original. The folder and
 * everything in it are removed when read_snapshot returns. When no copy can be made, the original
 * is opened read-only without its log.
 */
#include "storage/snapshot.h"

#include <stdlib.h>

#include <optional>
#include <system_error>

#include "host/log.h"
#include "platform/folders.h"

namespace storage {
namespace {

namespace fs = std::filesystem;

// A private folder that is removed with everything in it when this goes.
class ScratchDir {
public:
    ScratchDir() {
        auto base = platform::private_temp_dir();
        if (!base) return;
        std::string templ = (*base / "storage-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place; on failure path_ stays empty, and
        // read_snapshot falls back to the original.
        if (::mkdtemp(templ.data())) path_ = templ;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (path_) fs::remove_all(*path_, ec);
    }
    const std::optional<fs::path>& path() const { return path_; }

private:
    std::optional<fs::path> path_;
};

bool copy_one(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec) && !ec;
}

}  // namespace

void read_snapshot(const fs::path& file, const std::function<void(Connection&)>& read) {
    ScratchDir scratch;
    if (scratch.path()) {
        const fs::path copy = *scratch.path() / "copy.sqlite3";
        const fs::path log = fs::path(file.string() + "-wal");
        std::error_code ec;
        bool copied =
            copy_one(file, copy) && (!fs::exists(log, ec) || copy_one(log, fs::path(copy.string() + "-wal")));
        if (copied) {
            // The connection is declared after scratch, so it closes before the folder is removed,
            // whether read returns or throws.
            Connection db(copy.string(), Access::Plain);
            read(db);
            return;
        }
    }
    host::log_warn("[storage] no private copy of " + file.string() +
                   " could be made; it is read as it stands, without its log");
    // The fallback opens the file read-only, so it is not changed, and its log is not copied
    // beside it.
    Connection db(file.string(), Access::ReadOnly);
    read(db);
}

}  // namespace storage
