// The host parser and the host serialiser: domains, IPv4 in every numeric form, IPv6, opaque hosts.
#include <string_view>

#include "url/host_parser.h"
#include "url/idna.h"
#include "url/text.h"

namespace url {
namespace {

using text::is_ascii_digit;
using text::is_ascii_hex_digit;

// Always returns at least one part, which the callers' back() relies on. "1.2." gives "1", "2" and
// "", and an empty input gives one empty part.
std::vector<std::string_view> split_on_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t dot; (dot = s.find('.', start)) != std::string_view::npos; start = dot + 1)
        parts.push_back(s.substr(start, dot - start));
    parts.push_back(s.substr(start));
    return parts;
}

// Any value above this fails every test the IPv4 parser makes, so larger numbers stop growing here.
constexpr std::uint64_t kNumberCap = std::uint64_t{1} << 40;

// The IPv4 number parser: decimal, "0x"/"0X" hexadecimal (possibly with no digits), "0" octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    // A lone "0" stays decimal, "0x" leaves no digits and reads as 0, "010" is octal 8, and "08"
    // fails because 8 is no octal digit.
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        part.remove_prefix(2);
        radix = 16;
    } else if (part.size() >= 2 && part[0] == '0') {
        part.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : part) {
        const bool digit = radix == 16 ? is_ascii_hex_digit(c) : (c >= '0' && c < '0' + radix);
        if (!digit) return std::nullopt;
        // The digit test above already limits c to the radix, so hex_value serves all three bases.
        value = value * radix + text::hex_value(c);
        if (value > kNumberCap) value = kNumberCap;
    }
    return value;
}

// Whether the host is to be read as an IPv4 address: its last label (ignoring one trailing empty
// one) is all digits or an IPv4 number.
bool ends_in_a_number(std::string_view domain) {
    std::vector<std::string_view> parts = split_on_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    // Example: example.123 is handed to parse_ipv4, where its non-numeric first label makes it
    // fail; example.com stays a domain. A trailing dot, as in 1.2.3.4., is ignored.
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return parse_ipv4_number(last).has_value();
}

detail::HostResult parse_ipv4(std::string_view input) {
    std::vector<std::string_view> parts = split_on_dots(input);
    // Only one trailing empty part is dropped. 1.2.. keeps one empty part, which then fails as
    // non-numeric.
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return {std::nullopt, "IPv4-too-many-parts"};
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        const auto n = parse_ipv4_number(part);
        if (!n) return {std::nullopt, "IPv4-non-numeric-part"};
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return {std::nullopt, "IPv4-out-of-range-part"};
    // The last number fills every byte the others leave: with two numbers it may reach 2^24 - 1.
    // Through the sum below, 127.1 becomes 127.0.0.1.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size()))))
        return {std::nullopt, "IPv4-out-of-range-part"};
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    Host host;
    host.kind = HostKind::ipv4;
    host.ipv4 = static_cast<std::uint32_t>(address);
    return {host, {}};
}

detail::HostResult failed(const char* why) { return {std::nullopt, why}; }

detail::HostResult parse_ipv6(std::u32string_view input) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    // Positions past the end read as kEnd, so lookahead such as at(p + 1) needs no bounds test.
    const auto at = [&](std::size_t i) -> char32_t { return i < input.size() ? input[i] : 0xFFFFFFFF; };
    const char32_t kEnd = 0xFFFFFFFF;
    if (at(p) == ':') {
        if (at(p + 1) != ':') return failed("IPv6-invalid-compression");
        p += 2;
        // A leading :: sets both piece and compress to 1.
        compress = ++piece;
    }
    while (at(p) != kEnd) {
        if (piece == 8) return failed("IPv6-too-many-pieces");
        if (at(p) == ':') {
            if (compress != -1) return failed("IPv6-multiple-compression");
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // At most four hex digits per piece. In 12345 the fifth digit is left for the tests below,
        // where it fails as an invalid code point.
        while (length < 4 && is_ascii_hex_digit(at(p))) {
            value = value * 0x10 + text::hex_value(at(p));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return failed("IPv4-in-IPv6-invalid-code-point");
            // Rewinds to re-read the digits just taken as hex as the first decimal number of an
            // embedded IPv4 address. That address fills two pieces, so piece may be at most 6.
            p -= length;
            if (piece > 6) return failed("IPv4-in-IPv6-too-many-pieces");
            int numbers_seen = 0;
            while (at(p) != kEnd) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return failed("IPv4-in-IPv6-invalid-code-point");
                }
                if (!is_ascii_digit(at(p))) return failed("IPv4-in-IPv6-invalid-code-point");
                while (is_ascii_digit(at(p))) {
                    const int number = static_cast<int>(at(p) - '0');
                    if (ipv4_piece == -1)
                        ipv4_piece = number;
                    else if (ipv4_piece == 0)
                        return failed("IPv4-in-IPv6-invalid-code-point");
                    else
                        ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return failed("IPv4-in-IPv6-out-of-range-part");
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return failed("IPv4-in-IPv6-too-few-parts");
            break;
        } else if (at(p) == ':') {
            ++p;
            // A single trailing colon after a piece, as in 1:, fails.
            if (at(p) == kEnd) return failed("IPv6-invalid-code-point");
        } else if (at(p) != kEnd) {
            return failed("IPv6-invalid-code-point");
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress != -1) {
        // Trace for 1::2: the second colon makes piece and compress 2, so 2 lands at index 2 and
        // piece ends at 3. The one swap moves it to index 7, leaving zeros between.
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return failed("IPv6-too-few-pieces");
    }
    Host host;
    host.kind = HostKind::ipv6;
    host.ipv6 = address;
    return {host, {}};
}

detail::HostResult parse_opaque_host(std::u32string_view input) {
    for (char32_t c : input)
        if (text::is_forbidden_host_code_point(c)) return failed("host-invalid-code-point");
    Host host;
    // An empty input yields an empty host, not a failure.
    host.kind = input.empty() ? HostKind::empty : HostKind::opaque;
    for (char32_t c : input) text::percent_encode(host.name, c, text::EncodeSet::c0_control);
    return {host, {}};
}

}  // namespace

namespace detail {

HostResult parse_host(std::u32string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        // "[" alone fails on its last character. "[]" passes to parse_ipv6 with nothing inside,
        // which then fails as too few pieces.
        if (input.back() != ']' || input.size() < 2) return failed("IPv6-unclosed");
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (is_opaque) return parse_opaque_host(input);
    // Percent escapes are decoded before the domain step, so ex%41mple and exAmple reach
    // domain_to_ascii as the same text.
    const std::string domain = text::percent_decode(text::encode_utf8(input));
    AsciiResult ascii = domain_to_ascii(domain);
    if (!ascii.domain) return {std::nullopt, ascii.failure};
    // A host whose last label is numeric is parsed as IPv4 only; a failure there fails the whole
    // host, with no fallback to a domain.
    if (ends_in_a_number(*ascii.domain)) return parse_ipv4(*ascii.domain);
    Host host;
    host.kind = HostKind::domain;
    host.name = std::move(*ascii.domain);
    return {host, {}};
}

}  // namespace detail

// Most significant byte first: 0x7F000001 gives 127.0.0.1.
std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift) out.push_back('.');
    }
    return out;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The first of the longest runs of zero pieces, when it is longer than one piece.
    int compress = -1, best = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        // Only a strictly longer run wins, so of two equal runs the first is kept. Starting best
        // at 1 leaves single zero pieces uncompressed: 1:0:2:0:0:3:0:4 prints as 1:0:2::3:0:4.
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == compress) {
            // At index 0 nothing precedes, so both colons are written; elsewhere the previous
            // piece already ended with one. Skipping best - 1 plus the loop's increment lands just
            // after the run, so a run reaching index 7 ends the text with ::.
            out += i == 0 ? "::" : ":";
            i += best - 1;
            continue;
        }
        const unsigned piece = address[i];
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (piece >> shift) & 0xF;
            // Leading zero digits are dropped but the last digit always prints, so 0x0000 gives 0
            // and 0x00a0 gives a0.
            if (digit == 0 && leading && shift != 0) continue;
            leading = false;
            out.push_back(kHex[digit]);
        }
        if (i != 7) out.push_back(':');
    }
    return out;
}

std::string Host::serialize() const {
    switch (kind) {
        case HostKind::ipv4:
            return serialize_ipv4(ipv4);
        case HostKind::ipv6:
            return "[" + serialize_ipv6(ipv6) + "]";
        // Domain, opaque and empty hosts all print their stored name as it is.
        default:
            return name;
    }
}

}  // namespace url
