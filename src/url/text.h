#pragma once
// Code points, UTF-8 and percent-encoding as the URL parser uses them.
#include <string>
#include <string_view>

namespace url::text {

// UTF-8 to code points, each ill-formed sequence read as one U+FFFD (the maximal-subpart rule).
std::u32string decode_utf8(std::string_view bytes);
void append_utf8(std::string& out, char32_t c);
std::string encode_utf8(std::u32string_view text);

// The percent-encode sets, each a superset of the one before it (but special_query, which adds only
// "'" to query).
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

bool in_set(char32_t c, EncodeSet set);
// Appends c, or its UTF-8 bytes as %XX when c is in the set.
void percent_encode(std::string& out, char32_t c, EncodeSet set);
// %XX (two hexadecimal digits) to its byte; every other byte as it is.
std::string percent_decode(std::string_view bytes);

// Code points no host may hold: NUL, tab, LF, CR, space, # / : < > ? @ [ \ ] ^ |.
bool is_forbidden_host_code_point(char32_t c);
// Code points no domain may hold: those above, every other C0 control, % and U+007F.
bool is_forbidden_domain_code_point(char32_t c);

inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alpha(char32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_alphanumeric(char32_t c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
inline bool is_ascii_hex_digit(char32_t c) {
    return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 0x20 : c; }
int hex_value(char32_t c);  // of an ASCII hexadecimal digit

}  // namespace url::text
