#pragma once
// What can be read of a damaged storage file, record by record, without SQLite's walk of its trees:
// every leaf page of a table read directly (a damaged interior or overflow page loses only what is on
// it), each cell decoded, overflow chains followed (a broken chain loses that cell only), and rows told
// apart by their shape:
//   items    (key text, value text)                  a key of the page's storage
//   records  (key text, id text, pos int, value text) one template of a key kept as records, in order
//   notices  (rowid, notice text)                    a notice the user has not seen yet
// The newest committed frame of each page in the file's write-ahead log stands in for the page, frames
// past a damaged one included (pages.h). When the library is not read back whole (a file of the layout
// with the library in one row, a broken chain), the bytes of what could not be decoded are searched for
// template records as the last resort, each id once, the newest updatedAt winning.
//
// A file that SQLite reads soundly but whose log holds committed frames past a damaged one (which SQLite
// does not read) is read by SQLite instead, on a private copy, and the rows on the pages of those frames
// are put over what it reads, the newest of each row winning (they were all committed after it): nothing
// SQLite reads is lost, halves of characters alone included, and what it would drop comes back. The file
// and its log are only read.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "storage/database.h"

namespace storage {

// The key of the template library in the page's storage.
inline constexpr const char* kLibraryKey = "plenoras-v1";

struct Salvaged {
    Items items;                            // every key read back, the library as one text
    std::map<std::string, LoneUnits> lone;  // texts read back with their halves of characters alone
    std::size_t templates = 0;              // templates in the library read back
    // Notices the file still had to show: (id, the notice's JSON text).
    std::vector<std::pair<std::int64_t, std::string>> notices;
};

// Never throws: a file that cannot be read gives nothing.
Salvaged salvage_file(const std::filesystem::path& file);

}  // namespace storage
