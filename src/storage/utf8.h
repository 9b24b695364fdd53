#pragma once
// UTF-8 as the page's texts cross to and from it.
#include <cstddef>

namespace storage {

// The length of the UTF-8 sequence at `p` (at most `left` bytes), or 0 when it is not one (a stray byte,
// an overlong form, a surrogate, beyond U+10FFFF).
std::size_t utf8_sequence_length(const unsigned char* p, std::size_t left);

}  // namespace storage
