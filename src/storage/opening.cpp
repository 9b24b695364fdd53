#include "storage/opening.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "host/log.h"
#include "storage/pages.h"
#include "storage/salvage.h"
#include "storage/snapshot.h"
#include "storage/webkit_import.h"

namespace storage {
namespace {

namespace fs = std::filesystem;
using host::Json;

enum class FolderState { Usable, Missing, Foreign, ReadOnly };

// The owner's bits of a file or folder of this user's own, without the group's and the others': what the
// program makes is 0600 (files) and 0700 (folders), and what it finds wider is narrowed to that.
void tighten(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return;
    if ((st.st_mode & 0077) != 0 && ::chmod(path.c_str(), st.st_mode & 0700) != 0)
        host::log_warn("[storage] the mode of " + path.string() + " cannot be narrowed");
}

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
    tighten(folder);
    return FolderState::Usable;
}

Json notice(const char* kind, const fs::path& path) { return Json{{"kind", kind}, {"path", path.string()}}; }

std::vector<Write> as_writes(const Items& items, const std::map<std::string, LoneUnits>& lone = {}) {
    std::vector<Write> out;
    out.reserve(items.size());
    for (const auto& [k, v] : items) {
        auto halves = lone.find(k);
        out.push_back({k, v, halves == lone.end() ? LoneUnits{} : halves->second});
    }
    return out;
}

// What is wrong with a file SQLite opened and checked (the lock is held: nobody writes its log
// meanwhile); empty when it is sound.
std::string problem_of(Connection& db, const fs::path& file) {
    const std::string check = db.quick_check();
    if (check != "ok") return check;
    if (!db.is_ours()) return "not a storage file of this program";
    if (pages::log_loses_commits(file))
        return "its log holds committed changes past a damaged part, which SQLite does not read";
    return {};
}

// A log left by a run that did not end cleanly (a clean end moves it into the file and removes it) may
// hold the earlier texts of what was encrypted since (the scrub after the encrypting write did not
// run): moved into the file, which is known sound, and emptied. What was freed was zeroed by the run that
// freed it (secure_delete), in the frames that the checkpoint copies. When that fails (a full disk), the
// store does it after its next write.
void empty_left_log(Opened& out, Connection& db, const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file.string() + "-wal", ec);
    if (ec || size == 0) return;
    try {
        db.checkpoint_truncate();
        host::log_info("[storage] the log left by the last run (" + std::to_string(size) +
                       " bytes) was moved into the file and emptied");
    } catch (const DbError& e) {
        host::log_warn(std::string("[storage] the log left by the last run cannot be emptied now: ") +
                       e.what());
        out.log_to_empty = true;
    }
}

// Everything that can be read of a sound file without changing it (its page view while it cannot be
// opened); what can be salvaged of it when even that fails. What SQLite would not read of its log is read
// too, unless another program holds the file: that one may be writing the log meanwhile, and what it
// reads is what the file holds.
Items readable(const fs::path& file, bool held = false) {
    if (!held && pages::log_loses_commits(file)) return salvage_file(file).items;
    try {
        Items items;
        read_snapshot(file, [&](Connection& db) { items = db.read_items(); });
        return items;
    } catch (const DbError& e) {
        host::log_warn("[storage] " + file.string() + " cannot be read whole (" + e.what() + "); salvaged");
        return salvage_file(file).items;
    }
}

// A session that writes nothing: the page sees what could be read.
void refuse(Opened& out, Failure why, Items seen) {
    seen[kPresetsSeededKey] = "1";
    out.base = std::move(seen);
    out.refusal = std::move(why);
}

// The database exists but cannot be opened for writing now: the page sees what can be read of it, the
// store tries again later.
void block(Opened& out, const fs::path& file, Failure why) {
    host::log_error("[storage] " + file.string() + " cannot be written now (" + cause_name(why.cause) +
                    "): " + why.detail + "; tried again later");
    Json n = notice(cause_name(why.cause), file);
    n["detail"] = why.detail;
    out.notices.push_back({n});
    out.base = readable(file, why.cause == Cause::Locked);
    out.base[kPresetsSeededKey] = "1";
    out.blocked = std::move(why);
}

// What a sound file gets before the session uses it: writes go to the write-ahead log (set once; the
// file keeps it), and the file is brought to the current layout.
void prepare(Connection& db) {
    try {
        db.exec("PRAGMA journal_mode = WAL");
    } catch (const DbError& e) {
        // Still usable with its rollback journal; the log is tried again at the next start.
        host::log_warn(std::string("[storage] write-ahead log not available: ") + e.what());
    }
    upgrade_layout_or_later(db);
}

// The rest of the recovery, with everything the recovered copy must hold; then the database is opened.
void finish_recovery(Opened& out, const std::vector<Write>& all) {
    Recovery& r = *out.recovery;
    if (!r.set_aside) set_aside(r);
    const bool placed_before = r.placed;
    if (!r.placed) {
        write_new_file(r.file, all, stored_notices(out));
        r.placed = true;
    }
    forget_recovery(r);
    const fs::path file = r.file;
    out.recovery.reset();
    out.db = open_database(file);
    // Put in place by an earlier attempt: what came since is written now.
    if (placed_before && !all.empty()) out.db->apply(all, true);
}

// Sets the damaged file aside and salvages it; the recovered copy is put in place at once when it can be,
// else by a later write (the store tries again) or start (the marker).
void begin_recovery(Opened& out, Recovery r, const char* kind) {
    try {
        if (!r.set_aside) set_aside(r);
    } catch (const std::exception& e) {
        host::log_error(std::string("[storage] the damaged file cannot be set aside now: ") + e.what());
    }
    // Read where its log is now (reading only): under the aside name once the log was moved there.
    const bool moved =
        present(r.aside) && (present(r.aside.string() + "-wal") || !present(r.file.string() + "-wal"));
    const fs::path source = moved || !present(r.file) ? r.aside : r.file;
    Salvaged salvaged = salvage_file(source);
    host::log_warn("[storage] the damaged file is kept as " + r.aside.string() + "; " +
                   std::to_string(salvaged.items.size()) + " entries and " +
                   std::to_string(salvaged.templates) + " templates recovered");
    Json n = notice(kind, r.aside);
    n["recovered"] = salvaged.items.size();
    n["templates"] = salvaged.templates;
    n["id"] = r.notice_id;
    out.notices.push_back({n});
    // Notices it still had to show, kept.
    for (auto& [id, text] : salvaged.notices) {
        Json carried = Json::parse(text, nullptr, false);
        if (!carried.is_object() || id == r.notice_id) continue;
        carried["id"] = id;
        out.notices.push_back({carried});
    }
    salvaged.items[kPresetsSeededKey] = "1";
    out.pending = as_writes(salvaged.items, salvaged.lone);
    out.recovery = std::move(r);
}

void recover(Opened& out, Recovery r, const char* kind) {
    begin_recovery(out, std::move(r), kind);
    try {
        finish_recovery(out, out.pending);
        out.pending.clear();
    } catch (const std::exception& e) {
        host::log_error(std::string("[storage] the recovered copy cannot be put in place now: ") + e.what());
    }
}

void recover_damaged(Opened& out, const fs::path& file, const std::string& problem,
                     const std::optional<Recovery>& unfinished = std::nullopt) {
    host::log_error("[storage] " + file.string() + " is damaged: " + problem);
    recover(out, unfinished ? *unfinished : Recovery{file, aside_name(file), new_notice_id()}, "damaged");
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

// No database yet: made with what it must hold first.
void make_database(Opened& out, const fs::path& file) {
    try {
        out.db = create_database(file, out.pending);
        out.pending.clear();
    } catch (const std::exception& e) {
        host::log_error(std::string("[storage] the database cannot be made now: ") + e.what());
    }
}

// Whether the file is the recovered copy of the recovery with this notice (the start that made it
// ended after putting it in place): read as it stands, without changing it.
bool is_recovered_copy(const fs::path& file, std::int64_t notice_id) {
    try {
        Connection db(file.string(), Access::ReadOnly);
        return db.is_ours() && has_notice(db, notice_id);
    } catch (const DbError&) {
        return false;
    }
}

// The database file is there: opened when sound, else recovered, held or unreadable.
void open_existing(Opened& out, const fs::path& file) {
    if (auto why = unwritable_file(file)) {
        block(out, file, *why);
        return;
    }
    try {
        Connection db(file.string(), Access::Store);
        // Until it is found sound, nothing of the log is moved into the file (a damaged file is kept as it
        // was, its log beside it).
        db.keep_log_at_close(true);
        if (const std::string problem = problem_of(db, file); !problem.empty()) {
            db.close();
            recover_damaged(out, file, problem);
            return;
        }
        db.keep_log_at_close(false);
        empty_left_log(out, db, file);
        prepare(db);
        for (auto& n : read_notices(db)) {
            Json json = Json::parse(n.json, nullptr, false);
            if (!json.is_object()) continue;
            json["id"] = n.id;
            out.notices.push_back({json});
        }
        out.db = std::move(db);
    } catch (const DbError& e) {
        const int primary = e.code() & 0xff;
        if (e.damaged()) {
            recover_damaged(out, file, e.what());
        } else if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
            block(out, file, {Cause::Locked, e.what()});
        } else {
            // Not damaged, only not readable (an I/O error, no permission): left exactly as it is, and this
            // session writes nothing into it.
            host::log_error("[storage] " + file.string() + " cannot be read: " + e.what());
            Json n = notice("unreadable", file);
            n["detail"] = e.what();
            out.notices.push_back({n});
            refuse(out, {Cause::Other, std::string("本地数据文件无法读取: ") + e.what()},
                   salvage_file(file).items);
        }
    }
}

}  // namespace

std::vector<StoredNotice> stored_notices(const Opened& state) {
    std::vector<StoredNotice> out;
    for (const auto& n : state.notices)
        if (n.json.contains("id")) out.push_back({n.json["id"].get<std::int64_t>(), n.json.dump()});
    return out;
}

Connection open_database(const fs::path& file) {
    Connection db(file.string(), Access::Store);
    prepare(db);
    return db;
}

Connection create_database(const fs::path& file, const std::vector<Write>& first) {
    std::error_code ec;
    fs::create_directories(file.parent_path().parent_path(), ec);
    ::mkdir(file.parent_path().c_str(), 0700);
    write_new_file(file, first, {});
    return open_database(file);
}

Opened open_storage(const StoragePaths& paths) {
    Opened out;
    if (!paths.folder) {
        refuse(out, {Cause::FolderReadOnly, "数据文件夹未知: " + paths.folder_error}, {});
        out.notices.push_back({Json{{"kind", "unreadable"}, {"path", ""}, {"detail", paths.folder_error}}});
        return out;
    }
    const fs::path folder = *paths.folder;
    const fs::path file = paths.database();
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
            if (present(file)) {
                seen = readable(file);
            } else {
                Opened earlier;
                import_earlier(earlier, paths.legacy);
                for (auto& w : earlier.pending) seen[w.key] = *w.value;
            }
            refuse(out,
                   foreign ? Failure{Cause::FolderForeign, "数据文件夹不属于当前用户"}
                           : Failure{Cause::FolderReadOnly, "数据文件夹不可写入"},
                   std::move(seen));
            return out;
        }
    }
    for (const char* side : {"", "-wal", "-shm", "-journal"}) tighten(file.string() + side);

    // A recovery that an earlier start did not finish goes on where it stopped.
    if (std::optional<Recovery> unfinished = unfinished_recovery(file)) {
        if (present(file) && is_recovered_copy(file, unfinished->notice_id)) {
            // It ended after putting the recovered copy in place: only its marker is left.
            unfinished->set_aside = unfinished->placed = true;
            out.recovery = *unfinished;
            try {
                finish_recovery(out, {});
            } catch (const std::exception& e) {
                host::log_error(std::string("[storage] the recovery cannot be finished now: ") + e.what());
                out.base = readable(file);
                return out;
            }
            out.db.reset();  // opened again below, as any sound file
        } else if (present(file) || present(unfinished->aside)) {
            // The file at its name may lack its log (moved aside already): never judged by itself again.
            recover_damaged(out, file, "an earlier recovery of it was not finished", unfinished);
            return out;
        } else {
            forget_recovery(*unfinished);
        }
    }

    if (present(file)) {
        open_existing(out, file);
    } else if (auto aside = newest_aside(file)) {
        // A damaged file was kept and the recovered copy never made (an earlier version ended in between):
        // recovered from now, instead of a first start.
        host::log_warn("[storage] no database, but the damaged file " + aside->string() + " was kept");
        Recovery r{file, *aside, new_notice_id()};
        r.set_aside = true;
        recover(out, std::move(r), "aside");
    } else {
        import_earlier(out, paths.legacy);
        make_database(out, file);
    }
    return out;
}

void reach_database(Opened& state, const StoragePaths& paths, const std::vector<Write>& all) {
    const fs::path file = paths.database();
    if (state.recovery) {
        finish_recovery(state, all);
        return;
    }
    if (!state.blocked && !present(file)) {
        // No database yet (the folder could not be made, a full disk at the first start): made now. A file
        // at its name (a recovered copy that could not be opened at start) is opened, never replaced.
        state.db = create_database(file, all);
        return;
    }
    if (auto why = unwritable_file(file)) throw FailureError(*why);
    Connection db(file.string(), Access::Store);
    sqlite3_busy_timeout(db.raw(), 0);  // held still: tried again later rather than waited for here
    db.keep_log_at_close(true);
    if (const std::string problem = problem_of(db, file); !problem.empty()) {
        // Damaged meanwhile: recovered as at a start, the session's writes after what is salvaged.
        db.close();
        state.blocked.reset();
        host::log_error("[storage] " + file.string() + " is damaged: " + problem);
        begin_recovery(state, Recovery{file, aside_name(file), new_notice_id()}, "damaged");
        state.pending.insert(state.pending.end(), all.begin(), all.end());
        finish_recovery(state, state.pending);
        return;
    }
    db.keep_log_at_close(false);
    empty_left_log(state, db, file);
    prepare(db);
    db.apply(all, true);
    state.db = std::move(db);
    state.blocked.reset();
}

}  // namespace storage
