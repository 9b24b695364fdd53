#pragma once
// Bytes from outside as UTF-8 text.
#include <string>
#include <string_view>

namespace http {

// The bytes as UTF-8 text: valid sequences are kept as they are (a byte-order mark included), and each
// maximal ill-formed subsequence becomes one U+FFFD (the Unicode Standard's substitution practice).
std::string utf8_lossy(std::string_view bytes);

// UTF-8 text cut to at most `max_bytes` bytes, at a character boundary, with "…" after it when anything was
// cut (the mark comes on top of the limit). For texts from outside that end up in an error text.
std::string utf8_clip(std::string_view text, std::size_t max_bytes);

}  // namespace http
