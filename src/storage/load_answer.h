#pragma once
// The page's whole storage as it crosses to the page once at start: one text, which the page cuts into
// its texts by their lengths. A library of tens of megabytes so crosses as it is stored, without being
// escaped into JSON here and parsed out of it there. It has to be a text: bytes handed to the channel's
// answer (an ArrayBuffer, a Uint8Array) reach the page as an empty object (WebKitGTK 2.50).
//
//   <header>\n<key 1><value 1><key 2><value 2>...
//   header:    {"notices":[...],"lengths":[<key 1>,<value 1>,<key 2>,...],"lone":[...],"records":[...]}
//     lengths  the lengths in UTF-16 code units (what JavaScript counts) of the texts that follow
//     lone     (when there are any) [<entry>,<offset>,<unit>]: the entry's text (0 for the first key and
//              value) holds U+FFFD at that offset in place of a half of a character, which goes there
//     records  (when there are any) the entries whose text is kept as rows (records.h): their texts are
//              exactly JSON.stringify of what JSON.parse makes of them, element by element
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/args.h"
#include "storage/database.h"

namespace storage {

// Appends `text` with every byte that is not part of UTF-8 replaced by U+FFFD (a damaged file's salvage
// may hold some); returns the length of what was appended in UTF-16 code units.
std::size_t append_utf8(std::string& out, std::string_view text);

std::string load_answer_of(const Contents& contents, const host::Json& notices);
std::string load_answer(const Items& items, const host::Json& notices);

}  // namespace storage
