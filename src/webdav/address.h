#pragma once
// The check of a WebDAV server address before every transfer: https only, no user name or password in
// it, no query or fragment (the file name is joined to it), not the local machine, not an address of a
// private network (written in the address or reached through the name service), and an explicit port only
// from the ports WebDAV servers commonly use.
//
// What it admits is the parsed address together with the addresses its name resolved to: the transfer
// connects only to those (no second lookup between the check and the connection).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.h"

namespace webdav {

// The explicit ports admitted, in the order they are compared.
inline constexpr std::array<std::uint16_t, 10> kAllowedPorts{80,   443,  5005, 5006, 8008,
                                                             8080, 8443, 8888, 9091, 9092};

// One address of the internet protocols, as the URL parser and the resolver give it.
struct IpAddress {
    bool v6 = false;
    std::uint32_t v4 = 0;
    std::array<std::uint16_t, 8> pieces{};

    // Dotted decimal, or the compressed IPv6 form (RFC 5952) without brackets.
    std::string text() const;
};

// Where an address comes from: written in the URL, or returned by the name service. The two are judged
// slightly apart (0.0.0.0/8 and the broadcast address, see address.cpp).
enum class Source { Literal, Resolved };

// Whether an address is refused: loopback, private networks, link-local, the unspecified address; an
// IPv6 address that carries an IPv4 address (mapped ::ffff:0:0/96, NAT64 64:ff9b::/96, 6to4 2002::/16)
// is judged by that IPv4 address.
bool is_refused(const IpAddress& address, Source source);

// An address that passed the check.
struct VettedUrl {
    url::Url url;
    // The addresses the host name resolved to, in the resolver's order, without repeats; empty for a
    // host written as an address.
    std::vector<IpAddress> addresses;
    // The port the connection goes to: the explicit one, else 443.
    std::uint16_t port = 443;
};

struct CheckResult {
    std::optional<VettedUrl> vetted;
    std::string error;  // the refusal, when vetted is empty
};

// Checks `text` (the address exactly as the page sent it). Resolves a host name with the system's
// resolver: a blocking call.
CheckResult validate_webdav_url(std::string_view text);

}  // namespace webdav
