#include "storage/opening.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "host/log.h"
#include "storage/snapshot.h"
#include "storage/webkit_import.h"

namespace storage {
namespace {

namespace fs = std::filesystem;
using host::Json;

enum class FolderState { Usable, Missing, Foreign, ReadOnly };

// The data folder, made when it is missing (mode 0700). A folder of another user, or one this process
// cannot write (a read-only file system, no permission), is used for nothing but reading.
FolderState check_folder(const fs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        std::error_code ec;
        fs::create_directories(folder.parent_path(), ec);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return FolderState::Missing;
        if (::stat(folder.c_str(), &st) != 0) return FolderState::Missing;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return FolderState::Foreign;
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return FolderState::ReadOnly;
    return FolderState::Usable;
}

void sync_path(const fs::path& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// A name beside `file` that nothing uses yet: "<file>.damaged-<local date>-<time>" (then "-2", "-3" ...).
fs::path aside_name(const fs::path& file) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    fs::path base = file.string() + ".damaged-" + stamp;
    fs::path name = base;
    std::error_code ec;
    for (int n = 2; fs::exists(name, ec) || fs::exists(name.string() + "-wal", ec); ++n)
        name = base.string() + "-" + std::to_string(n);
    return name;
}

// Moves the database and its side files to a new name; returns it.
fs::path move_aside(const fs::path& file) {
    fs::path kept = aside_name(file);
    fs::rename(file, kept);
    for (const char* side : {"-wal", "-shm"}) {
        std::error_code ec;
        fs::path from = file.string() + side;
        if (fs::exists(from, ec)) fs::rename(from, kept.string() + side, ec);
    }
    sync_path(file.parent_path(), O_RDONLY | O_DIRECTORY);
    return kept;
}

Json notice(const char* kind, const fs::path& path) { return Json{{"kind", kind}, {"path", path.string()}}; }

std::vector<Write> as_writes(const Items& items) {
    std::vector<Write> out;
    out.reserve(items.size());
    for (const auto& [k, v] : items) out.push_back({k, v});
    return out;
}

// Everything that can be read of one of our files without changing it; empty when nothing can.
Items salvage(const fs::path& file) {
    Items items;
    try {
        read_snapshot(
            file, [&](Connection& db) { items = db.read_salvage(); }, /*cut_short=*/true);
    } catch (const DbError& e) {
        host::log_warn("[storage] nothing could be read of " + file.string() + ": " + e.what());
    }
    return items;
}

// A session that writes nothing: the page sees what could be read.
void refuse(Opened& out, std::string why, Items seen) {
    seen[kPresetsSeededKey] = "1";
    out.base = std::move(seen);
    out.refusal = std::move(why);
}

// The database was damaged: it is kept under another name, and the new one starts with what could be
// read of it.
void set_aside(Opened& out, const fs::path& file, const std::string& problem) {
    host::log_error("[storage] " + file.string() + " is damaged: " + problem);
    fs::path kept;
    try {
        kept = move_aside(file);
    } catch (const fs::filesystem_error& e) {
        host::log_error(std::string("[storage] the damaged database cannot be moved aside: ") + e.what());
        Json n = notice("unreadable", file);
        n["detail"] = problem;
        out.notices.push_back({n});
        refuse(out, "本地数据文件已损坏且无法移开: " + std::string(e.what()), salvage(file));
        return;
    }
    Items recovered = salvage(kept);
    host::log_warn("[storage] kept the damaged database as " + kept.string() + "; " +
                   std::to_string(recovered.size()) + " entries recovered");
    Json n = notice("damaged", kept);
    n["recovered"] = recovered.size();
    out.notices.push_back({n});
    recovered[kPresetsSeededKey] = "1";
    out.pending = as_writes(recovered);
}

// The first start of this version: the earlier storage becomes the first contents.
void import_earlier(Opened& out, const fs::path& legacy) {
    try {
        auto items = read_webkit_storage(legacy);
        if (!items) return;
        host::log_info("[storage] importing " + std::to_string(items->size()) + " entries of " +
                       legacy.string());
        out.pending = as_writes(*items);
    } catch (const DbError& e) {
        host::log_error("[storage] the earlier storage " + legacy.string() + " cannot be read: " + e.what());
        Json n = notice("unreadable", legacy);
        n["detail"] = e.what();
        out.notices.push_back({n});
        out.pending = {{kPresetsSeededKey, "1"}};
    }
}

// Writes go to the write-ahead log (set once; the file keeps it).
void use_log(Connection& db) {
    try {
        db.exec("PRAGMA journal_mode = WAL");
    } catch (const DbError& e) {
        // Still usable with its rollback journal; the log is tried again at the next start.
        host::log_warn(std::string("[storage] write-ahead log not available: ") + e.what());
    }
}

}  // namespace

Connection open_database(const fs::path& file) {
    Connection db(file.string(), Access::Store);
    use_log(db);
    return db;
}

Connection create_database(const fs::path& file, const std::vector<Write>& first) {
    std::error_code ec;
    fs::create_directories(file.parent_path().parent_path(), ec);
    ::mkdir(file.parent_path().c_str(), 0700);
    const fs::path temp = file.string() + ".new";
    for (const char* side : {"", "-journal"}) fs::remove(temp.string() + side);
    {
        Connection db(temp.string(), Access::Plain);
        db.create_schema();
        db.apply(first, true);
        db.close();
    }
    sync_path(temp, O_RDONLY);
    fs::rename(temp, file);
    sync_path(file.parent_path(), O_RDONLY | O_DIRECTORY);
    return open_database(file);
}

Opened open_storage(const StoragePaths& paths) {
    Opened out;
    if (!paths.folder) {
        refuse(out, "数据文件夹未知: " + paths.folder_error, {});
        out.notices.push_back({Json{{"kind", "unreadable"}, {"path", ""}, {"detail", paths.folder_error}}});
        return out;
    }
    const fs::path folder = *paths.folder;
    const fs::path file = paths.database();
    std::error_code ec;
    const FolderState state = check_folder(folder);
    switch (state) {
        case FolderState::Usable:
            break;
        case FolderState::Missing:
            // Not there and not makeable now (a full disk): made when the first write comes.
            host::log_warn("[storage] the data folder " + folder.string() + " cannot be made now");
            import_earlier(out, paths.legacy);
            return out;
        case FolderState::Foreign:
        case FolderState::ReadOnly: {
            const bool foreign = state == FolderState::Foreign;
            host::log_error("[storage] the data folder " + folder.string() +
                            (foreign ? " is not this user's" : " cannot be written") +
                            "; nothing is written there");
            Json n = notice("folder", folder);
            n["reason"] = foreign ? "foreign" : "readonly";
            out.notices.push_back({n});
            Items seen;
            if (fs::exists(file, ec)) {
                seen = salvage(file);
            } else {
                Opened earlier;
                import_earlier(earlier, paths.legacy);
                for (auto& w : earlier.pending) seen[w.key] = *w.value;
            }
            refuse(out, foreign ? "数据文件夹不属于当前用户" : "数据文件夹不可写入", std::move(seen));
            return out;
        }
    }

    if (!fs::exists(file, ec)) {
        import_earlier(out, paths.legacy);
    } else {
        try {
            Connection db(file.string(), Access::Store);
            // Until it is found sound, nothing of the log is moved into the file (a damaged file is kept
            // as it was, its log beside it).
            db.keep_log_at_close(true);
            std::string check = db.quick_check();
            if (check != "ok") {
                db.close();
                set_aside(out, file, check);
            } else if (!db.is_ours()) {
                db.close();
                set_aside(out, file, "not a storage file of this program");
            } else {
                db.keep_log_at_close(false);
                use_log(db);
                upgrade_layout_or_later(db);
                out.db = std::move(db);
                return out;
            }
        } catch (const DbError& e) {
            if (e.damaged()) {
                set_aside(out, file, e.what());
            } else {
                // Not damaged, only not readable now (locked by another process, an I/O error, no
                // permission): left exactly as it is, and this session writes nothing into it.
                host::log_error("[storage] " + file.string() + " cannot be read: " + e.what());
                Json n = notice("unreadable", file);
                n["detail"] = e.what();
                out.notices.push_back({n});
                refuse(out, "本地数据文件无法读取: " + std::string(e.what()), salvage(file));
                return out;
            }
        }
        if (out.refusal) return out;
    }

    try {
        out.db = create_database(file, out.pending);
        out.pending.clear();
    } catch (const std::exception& e) {
        host::log_error(std::string("[storage] the database cannot be made now: ") + e.what());
    }
    return out;
}

}  // namespace storage
