#pragma once
// Opening the page's storage at start, before anything reads it: the folder is checked (and its mode and
// the files' tightened), the database checked (PRAGMA quick_check, and its log frame by frame: committed
// changes past a damaged frame, which SQLite would drop, make it a damaged one), a damaged one recovered
// (recovery.h: set aside under another name, salvaged record by record, a recovered copy put in its
// place), a log left by a run that did not end cleanly moved into a sound file and emptied, a file
// that another program holds or that cannot be written read as it is and opened later, and on the first
// start of this version the earlier storage (WebKit's file) imported. Nothing the user stored is ever
// deleted or overwritten on the way; what happened is told in notices for the page.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/args.h"
#include "storage/causes.h"
#include "storage/database.h"
#include "storage/recovery.h"
#include "storage/stored_notices.h"

namespace storage {

// The file of the page's storage in the data folder.
inline constexpr const char* kDatabaseName = "storage.sqlite3";
// Seeding the presets counts as done: a library that existed must not be replaced by them when it could
// not be read.
inline constexpr const char* kPresetsSeededKey = "pn-presets-seeded";

struct StoragePaths {
    std::optional<std::filesystem::path> folder;  // the data folder; none: it cannot be determined
    std::string folder_error;                     // why not
    std::filesystem::path legacy;                 // WebKit's local-storage file of earlier versions
    std::filesystem::path database() const { return *folder / kDatabaseName; }
};

// What the user is told at start. JSON for the page: {kind, path, ...}:
//   "damaged"    the database (or its log) was damaged; path: where it was kept; recovered: entries
//                read back; templates: templates read back; id (it is stored until the page says it was
//                shown)
//   "aside"      no database, but a damaged one kept earlier, recovered from: as "damaged"
//   "unreadable" a file could not be read and was left as it is; path, detail: the reason
//   "folder"     the data folder is not the user's or cannot be written; path, reason: "foreign" | "readonly"
//   "locked", "file-readonly", "file-unwritable"
//                the database cannot be written now (another program holds it; it cannot be written):
//                path, detail. The page has what could be read; the store keeps trying.
struct Notice {
    host::Json json;
};

struct Opened {
    std::optional<Connection> db;  // the database, when it exists and is usable
    // Writes the database still has to receive, in order: the import of the earlier storage and what was
    // recovered, while the database could not be made yet (a full disk).
    std::vector<Write> pending;
    // When nothing may be written this session: why (the page's view is then `base`).
    std::optional<Failure> refusal;
    // Why the database cannot be opened now (another program holds it, it cannot be written); it is tried
    // again later. The page's view is `base` meanwhile.
    std::optional<Failure> blocked;
    // A recovery that has to be finished before the database can be opened.
    std::optional<Recovery> recovery;
    // The log an earlier run left could not be emptied at start (opening.cpp): it is after the next write.
    bool log_to_empty = false;
    Items base;
    std::vector<Notice> notices;
};

Opened open_storage(const StoragePaths& paths);

// Reaches the database that could not be had at start, with `all` written into it: finishes the
// recovery, opens the file that was held or unwritable, or makes a new one. Throws (see causes.h for
// what the failure means).
void reach_database(Opened& state, const StoragePaths& paths, const std::vector<Write>& all);

// The notices that are kept with the data until the user has seen them.
std::vector<StoredNotice> stored_notices(const Opened& state);

// Makes the database with its first contents as one complete file (written under a temporary name,
// synced, then renamed into place), and opens it. Throws DbError or std::system_error.
Connection create_database(const std::filesystem::path& file, const std::vector<Write>& first);

// Opens an existing database of ours for the session's writes. Throws DbError.
Connection open_database(const std::filesystem::path& file);

}  // namespace storage
