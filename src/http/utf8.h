#pragma once
// Bytes from outside as UTF-8 text.
#include <string>
#include <string_view>

namespace http {

// The bytes as UTF-8 text: valid sequences are kept as they are (a byte-order mark included), and each
// maximal ill-formed subsequence becomes one U+FFFD (the Unicode Standard's substitution practice).
std::string utf8_lossy(std::string_view bytes);

}  // namespace http
