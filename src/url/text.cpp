/*
 * Input text is decoded once into code points with decode_utf8, and the URL parts are built back
 * up one code point at a time. percent_encode keeps a code point as one byte when it is outside
 * the chosen encode set, and otherwise writes its UTF-8 bytes, from append_utf8, as %XX triples.
 * The encode sets nest, and the host tests reuse one shared list of forbidden code points.
 * percent_decode goes the other way on bytes. No function keeps mutable state between calls.
 */
#include "url/text.h"

namespace url::text {

// Never fails; each malformed sequence becomes U+FFFD. needed and seen count continuation bytes.
// lower and upper bound the next byte and are narrowed only for the first continuation after E0,
// ED, F0 or F4, which rules out overlong forms, surrogates and values above U+10FFFF.
std::u32string decode_utf8(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    char32_t code_point = 0;
    int needed = 0, seen = 0;
    unsigned lower = 0x80, upper = 0xBF;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned byte = static_cast<unsigned char>(bytes[i]);
        if (needed == 0) {
            if (byte <= 0x7F) {
                out.push_back(byte);
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                needed = 1;
                code_point = byte & 0x1F;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                if (byte == 0xE0) lower = 0xA0;
                if (byte == 0xED) upper = 0x9F;
                needed = 2;
                code_point = byte & 0x0F;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                if (byte == 0xF0) lower = 0x90;
                if (byte == 0xF4) upper = 0x8F;
                needed = 3;
                code_point = byte & 0x07;
            } else {
                // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF cannot start a sequence, and each one
                // becomes one U+FFFD.
                out.push_back(0xFFFD);
            }
            continue;
        }
        if (byte < lower || byte > upper) {
            // The sequence ends here; this byte starts afresh.
            code_point = 0;
            needed = seen = 0;
            lower = 0x80;
            upper = 0xBF;
            out.push_back(0xFFFD);
            // The byte is read again as a possible lead byte, so C3 followed by '(' gives U+FFFD
            // and then '('.
            --i;
            continue;
        }
        // Only the first continuation has narrowed bounds; later ones are 80 to BF.
        lower = 0x80;
        upper = 0xBF;
        code_point = (code_point << 6) | (byte & 0x3F);
        if (++seen == needed) {
            out.push_back(code_point);
            code_point = 0;
            needed = seen = 0;
        }
    }
    // A sequence cut off by the end gives a single U+FFFD, whatever its length.
    if (needed != 0) out.push_back(0xFFFD);
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // For example, U+00E9 becomes C3 A9.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) append_utf8(out, c);
    return out;
}

bool in_set(char32_t c, EncodeSet set) {
    // Everything outside printable ASCII is in every set. The sets build on each other:
    // special_query and path add to query, and userinfo adds to path.
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
        case EncodeSet::c0_control:
            return false;
        case EncodeSet::fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::special_query:
            return c == '\'' || in_set(c, EncodeSet::query);
        case EncodeSet::path:
            return c == '?' || c == '^' || c == '`' || c == '{' || c == '}' || in_set(c, EncodeSet::query);
        case EncodeSet::userinfo:
            return c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
                   c == '|' || in_set(c, EncodeSet::path);
    }
    return true;
}

void percent_encode(std::string& out, char32_t c, EncodeSet set) {
    if (!in_set(c, set)) {
        out.push_back(static_cast<char>(c));
        return;
    }
    // Each UTF-8 byte becomes %XX in upper-case hex: 'é' gives "%C3%A9", and a space under the
    // query set gives "%20".
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string bytes;
    append_utf8(bytes, c);
    for (unsigned char b : bytes) {
        out.push_back('%');
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    }
}

bool is_forbidden_host_code_point(char32_t c) {
    using namespace std::string_view_literals;
    // The sv literal keeps the leading NUL; a view built from the plain pointer would stop at it
    // and be empty.
    static constexpr std::u32string_view kForbidden = U"\0\t\n\r #/:<>?@[\\]^|"sv;
    return kForbidden.find(c) != std::u32string_view::npos;
}

bool is_forbidden_domain_code_point(char32_t c) {
    // Adds the rest of the C0 controls, '%' and DEL to the host list.
    return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// Expects a hex digit. OR-ing 0x20 lower-cases a letter, so 'F' and 'f' both give 15.
int hex_value(char32_t c) {
    if (is_ascii_digit(c)) return static_cast<int>(c - '0');
    return static_cast<int>((c | 0x20) - 'a' + 10);
}

std::string percent_decode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Only '%' followed by two hex digits is decoded, so "%41" gives "A" while a stray '%' or
        // a trailing "%4" stays as it is. The output is raw bytes and is not checked as UTF-8.
        if (bytes[i] == '%' && i + 2 < bytes.size() && is_ascii_hex_digit(bytes[i + 1]) &&
            is_ascii_hex_digit(bytes[i + 2])) {
            out.push_back(static_cast<char>(hex_value(bytes[i + 1]) * 16 + hex_value(bytes[i + 2])));
            i += 2;
        } else {
            out.push_back(bytes[i]);
        }
    }
    return out;
}

}  // namespace url::text
