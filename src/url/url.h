#pragma once
// URLs as browsers read them: the basic URL parser of the WHATWG URL Standard (special schemes http,
// https, ws, wss, ftp and file, and every other scheme), its host parser (domains through UTS #46 to
// ASCII, IPv4 in any numeric form, IPv6, opaque hosts) and its serialiser.
//
// Input is UTF-8; a byte sequence that is not UTF-8 reads as U+FFFD, as a browser reads a text with a
// lone surrogate. Every serialised part is ASCII: what needs it is percent-encoded, domains are in
// their ASCII (punycode) form.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace url {

enum class HostKind { domain, ipv4, ipv6, opaque, empty };

struct Host {
    HostKind kind = HostKind::empty;
    // domain: ASCII, lower-case ("xn--" labels for the others); opaque: percent-encoded; else empty.
    std::string name;
    std::uint32_t ipv4 = 0;
    std::array<std::uint16_t, 8> ipv6{};

    // "example.com", "127.0.0.1", "[::1]", "" for the empty host.
    std::string serialize() const;
    bool operator==(const Host&) const = default;
};

// Dotted decimal.
std::string serialize_ipv4(std::uint32_t address);
// RFC 5952: lower-case hexadecimal, the longest run of two or more zero pieces (the first of equal
// runs) written "::", no brackets.
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address);

struct Url {
    std::string scheme;    // lower-case, without the colon
    std::string username;  // percent-encoded; empty when there is none
    std::string password;  // percent-encoded; empty when there is none
    std::optional<Host> host;
    std::optional<std::uint16_t> port;       // none when absent or equal to the scheme's default port
    std::vector<std::string> path;           // the segments of a hierarchical path, percent-encoded
    std::optional<std::string> opaque_path;  // set instead of `path` for URLs like "mailto:a@b"
    std::optional<std::string> query;        // without "?"
    std::optional<std::string> fragment;     // without "#"

    bool special() const;
    bool has_credentials() const { return !username.empty() || !password.empty(); }
    // The serialised host, "" when there is none.
    std::string host_text() const;
    // The path as the URL writes it: "/a/b", "/" or the opaque path.
    std::string pathname() const;
    std::string href(bool with_fragment = true) const;
    bool operator==(const Url&) const = default;
};

// Why a text is not a URL: one of the Standard's names of validation errors that end the parse, such
// as "missing-scheme-non-relative-URL", "port-out-of-range", "domain-invalid-code-point" or
// "IPv6-too-few-pieces"; a failed domain-to-ASCII step says which rule refused the domain, as in
// "domain-to-ASCII: disallowed code point".
struct ParseResult {
    std::optional<Url> url;
    std::string failure;
    explicit operator bool() const { return url.has_value(); }
};

// The basic URL parser, with an optional base URL against which relative input is resolved.
ParseResult parse(std::string_view input, const Url* base = nullptr);

bool is_special_scheme(std::string_view scheme);
// 80 for http and ws, 443 for https and wss, 21 for ftp; none for every other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The Standard's percent-decode: each %XX (two hexadecimal digits) becomes its byte, every other byte
// stays as it is. One round: "%252e" gives "%2e".
std::string percent_decode(std::string_view bytes);

}  // namespace url
