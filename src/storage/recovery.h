#pragma once
// Setting a damaged storage file aside and putting the recovered copy in its place, in steps after each
// of which an ending of any kind (a kill, a crash, a full disk) leaves everything there was on the disk
// and a next start that goes on where this one stopped:
//   "marker"      storage.sqlite3.recovering is written and synced: it names the aside file and the
//                 recovery's notice. While it exists, every start goes on with this recovery.
//   "aside"       the damaged file gets its aside name as a second hard link (a synced copy where the
//                 file system has no links); it keeps its own name too.
//   "log"         its log, journal and shared-memory file get the aside name the same way and leave the
//                 file's name: a log left beside the new file would be replayed into it.
//                 (Then what can be read of it is salvaged, by reading only.)
//   "copy-begun"  the recovered copy is being written under storage.sqlite3.new ...
//   "copy"        ... and is complete and synced, with the notice for the user in it;
//   "swap"        it is renamed over the damaged file's name (atomically); the damaged file lives on under
//                 its aside name;
//   "done"        the marker is removed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "storage/database.h"
#include "storage/stored_notices.h"

namespace storage {

struct Recovery {
    std::filesystem::path file;   // the storage file
    std::filesystem::path aside;  // the damaged file's name beside it
    std::int64_t notice_id = 0;   // the notice that tells the user, stored in the recovered copy
    bool marked = false;          // the marker names this recovery
    bool set_aside = false;       // the damaged file and its log are under the aside name
    bool placed = false;          // the recovered copy is in place; only the marker is left to remove
};

// Test seam: called with the name of each step once it is done. None in the program.
using RecoveryStepHook = void (*)(const char* step);
void set_recovery_step_hook(RecoveryStepHook hook);

// Whether something (a file, a link, anything) is at the name.
bool present(const std::filesystem::path& p);

// A name beside `file` that nothing uses yet: "<file>.damaged-<local date>-<time>" (then "-2", "-3" ...).
std::filesystem::path aside_name(const std::filesystem::path& file);

// The newest aside file beside `file` that an earlier recovery kept, if any.
std::optional<std::filesystem::path> newest_aside(const std::filesystem::path& file);

// The recovery that an earlier start did not finish, if its marker is there.
std::optional<Recovery> unfinished_recovery(const std::filesystem::path& file);

// The steps up to "log", as far as they are not done yet. Throws std::system_error (a full disk).
void set_aside(Recovery& r);

// The last step: the marker removed ("done"). Until then no write may reach the recovered copy (a start
// that finds the marker tells the copy by the notice it holds). Throws std::system_error.
void forget_recovery(const Recovery& r);

// Makes a storage file with its first contents as one complete file, mode 0600: written under a
// temporary name, synced, then renamed into place ("copy-begun" to "swap"); side files of another file
// found at its name (a log without its file) are kept aside first, never replayed into it. Throws DbError
// or std::system_error; what was at the name is then still there.
void write_new_file(const std::filesystem::path& file, const std::vector<Write>& writes,
                    const std::vector<StoredNotice>& notices);

}  // namespace storage
