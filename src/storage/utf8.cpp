/*
 * Measures the UTF-8 character at p: its length of 1 to 4 bytes, or 0 when those bytes, within
 * `left`, are not a valid character.
 */
#include "storage/utf8.h"

namespace storage {

std::size_t utf8_sequence_length(const unsigned char* p, std::size_t left) {
    unsigned char c = p[0];
    std::size_t n;
    unsigned min;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, min = 0x10000;
    } else {
        return 0;
    }
    if (left < n) return 0;
    // The lead byte keeps 7 - n payload bits: for n = 3, 0x7F >> 3 = 0x0F keeps 4.
    unsigned code = c & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        code = code << 6 | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond U+10FFFF are not characters.
    if (code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return n;
}

}  // namespace storage
