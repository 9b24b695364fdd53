#pragma once
// How deep JSON text nests, found without parsing it: text from outside is measured before a reader builds
// a value whose every later walk (a copy, a write) recurses once per level.
#include <cstddef>
#include <optional>
#include <string_view>

namespace host {

// The offset of the first bracket that opens a level deeper than `max_depth`, if any. Brackets inside
// strings do not count; the text need not be valid JSON.
std::optional<std::size_t> json_too_deep(std::string_view text, int max_depth);

}  // namespace host
