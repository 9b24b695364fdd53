#include "update/text.h"

#include <cstdint>
#include <optional>

namespace update {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The code point that starts at `at` and its length in bytes; none when the bytes there are not UTF-8.
std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view s, std::size_t at) {
    const auto b0 = static_cast<unsigned char>(s[at]);
    if (b0 < 0x80) return std::pair<char32_t, std::size_t>{b0, 1};
    std::size_t n = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || at + n > s.size()) return std::nullopt;
    char32_t c = b0 & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[at + k]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (b & 0x3F);
    }
    return std::pair<char32_t, std::size_t>{c, n};
}

// The start of the last code point that ends at `end` (exclusive); none when it is not UTF-8.
std::optional<std::pair<char32_t, std::size_t>> decode_before(std::string_view s, std::size_t end) {
    std::size_t start = end;
    while (start > 0 && end - start < 4) {
        --start;
        if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
    }
    auto cp = decode_at(s, start);
    if (!cp || start + cp->second != end) return std::nullopt;
    return cp;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end) {
        auto cp = decode_at(text, begin);
        if (!cp || !is_white_space(cp->first)) break;
        begin += cp->second;
    }
    while (end > begin) {
        auto cp = decode_before(text, end);
        if (!cp || !is_white_space(cp->first)) break;
        end -= cp->second;
    }
    return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace update
