#include "storage/load_answer.h"

namespace storage {
namespace {

// The length of the UTF-8 sequence at `p` (at most `left` bytes), or 0 when it is not one.
std::size_t sequence_length(const unsigned char* p, std::size_t left) {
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
    unsigned code = c & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        code = code << 6 | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond U+10FFFF are not characters.
    if (code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return n;
}

}  // namespace

std::size_t append_utf8(std::string& out, std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t units = 0;
    std::size_t clean = 0;  // start of the run of good bytes not yet appended
    for (std::size_t i = 0; i < text.size();) {
        if (p[i] < 0x80) {
            ++i, ++units;
        } else if (std::size_t n = sequence_length(p + i, text.size() - i)) {
            units += n == 4 ? 2 : 1;
            i += n;
        } else {
            out.append(text.data() + clean, i - clean);
            out += "\xEF\xBF\xBD";
            ++units;
            clean = ++i;
        }
    }
    out.append(text.data() + clean, text.size() - clean);
    return units;
}

std::string load_answer(const Items& items, const host::Json& notices) {
    std::size_t size = 0;
    for (const auto& [k, v] : items) size += k.size() + v.size();
    std::string body;
    body.reserve(size);
    host::Json lengths = host::Json::array();
    for (const auto& [key, value] : items) {
        lengths.push_back(append_utf8(body, key));
        lengths.push_back(append_utf8(body, value));
    }
    std::string out = host::Json{{"notices", notices}, {"lengths", std::move(lengths)}}.dump(
        -1, ' ', false, host::Json::error_handler_t::replace);
    out.reserve(out.size() + 1 + body.size());
    out += '\n';
    out += body;
    return out;
}

}  // namespace storage
