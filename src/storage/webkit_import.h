#pragma once
// The page's storage as earlier versions of the program left it: WebKit's local-storage file of the
// page's origin (SQLite, table ItemTable; keys as text, values as UTF-16LE bytes). Read once, when this
// version starts for the first time over such a profile; the file itself is never changed.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "storage/database.h"

namespace storage {

// Every key of the file, its value decoded; none when there is no file. Throws DbError when the file
// cannot be read.
std::optional<Items> read_webkit_storage(const std::filesystem::path& file);

// UTF-16LE bytes as UTF-8. A lone surrogate (no character) becomes U+FFFD; an odd last byte is dropped.
std::string utf16le_to_utf8(std::string_view bytes);

}  // namespace storage
