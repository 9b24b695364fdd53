#pragma once
// Small text rules of the update subsystem: trimming by the Unicode White_Space property and ASCII case.
#include <string>
#include <string_view>

namespace update {

// The text without its leading and trailing characters of the Unicode White_Space property (tab to carriage
// return, space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000), read
// as UTF-8. Bytes that are not UTF-8 are kept.
std::string_view trim_white_space(std::string_view text);

// A to Z turned into a to z; every other byte as it is.
std::string ascii_lower(std::string_view text);

}  // namespace update
