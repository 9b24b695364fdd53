#pragma once
// Reading a database that must stay exactly as it is: a file of another program (WebKit's old storage),
// or one of ours in a folder we may not write or held by another program. (A damaged one is salvaged
// page by page instead: salvage.h.) SQLite changes a file it opens for
// writing (it replays and checkpoints the log, makes side files beside it), so the file and its log are
// copied into a private temporary folder and the copy is read. Where no copy can be made (a full disk),
// the file itself is read as it stands on disk, without its log.
#include <filesystem>
#include <functional>

#include "storage/database.h"

namespace storage {

// Calls `read` with a connection to a copy of `file` (with its log, when there is one), and removes the
// copy afterwards. Throws DbError when neither the copy nor the file can be opened; what `read` throws
// passes through.
void read_snapshot(const std::filesystem::path& file, const std::function<void(Connection&)>& read);

}  // namespace storage
