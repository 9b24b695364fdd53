#include "http/utf8.h"

#include <cstdint>

namespace http {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<std::uint8_t>(bytes[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        // The length of the sequence and the range its first continuation byte must lie in (which rules
        // out overlong forms, surrogates and code points above U+10FFFF).
        std::size_t length = 0;
        std::uint8_t lower = 0x80, upper = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) lower = 0xA0;
            if (lead == 0xED) upper = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) lower = 0x90;
            if (lead == 0xF4) upper = 0x8F;
        }
        if (length == 0) {  // not a lead byte at all
            out.append(kReplacement);
            ++i;
            continue;
        }
        std::size_t seen = 1;
        while (seen < length && i + seen < bytes.size()) {
            const auto b = static_cast<std::uint8_t>(bytes[i + seen]);
            if (b < lower || b > upper) break;
            lower = 0x80;
            upper = 0xBF;
            ++seen;
        }
        if (seen == length) {
            out.append(bytes.substr(i, length));
        } else {
            // The maximal subpart consumed so far is one replacement; the byte that broke it starts anew.
            out.append(kReplacement);
        }
        i += seen;
    }
    return out;
}

std::string utf8_clip(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80) --end;  // not inside a character
    return std::string(text.substr(0, end)) + "…";
}

}  // namespace http
