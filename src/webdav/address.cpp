#include "webdav/address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace webdav {
namespace {

constexpr std::uint32_t v4(unsigned a, unsigned b, unsigned c, unsigned d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

bool in_v4(std::uint32_t address, std::uint32_t network, int prefix) {
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    return (address & mask) == (network & mask);
}

bool refused_v4(std::uint32_t a, Source source) {
    if (in_v4(a, v4(127, 0, 0, 0), 8) || in_v4(a, v4(10, 0, 0, 0), 8) || in_v4(a, v4(172, 16, 0, 0), 12) ||
        in_v4(a, v4(192, 168, 0, 0), 16) || in_v4(a, v4(169, 254, 0, 0), 16)) {
        return true;
    }
    // Written in the address, all of 0.0.0.0/8 and the broadcast address are refused; from the name
    // service only the unspecified address itself.
    if (source == Source::Literal) return in_v4(a, 0, 8) || a == 0xffffffffu;
    return a == 0;
}

// The IPv4 address an IPv6 address carries by a standard translation, if any.
std::optional<std::uint32_t> embedded_v4(const std::array<std::uint16_t, 8>& p) {
    auto zero = [&p](int from, int to) {
        return std::all_of(p.begin() + from, p.begin() + to, [](std::uint16_t x) { return x == 0; });
    };
    auto low32 = (std::uint32_t{p[6]} << 16) | p[7];
    if (zero(0, 5) && p[5] == 0xffff) return low32;                  // ::ffff:a.b.c.d
    if (p[0] == 0x64 && p[1] == 0xff9b && zero(2, 6)) return low32;  // 64:ff9b::a.b.c.d (NAT64)
    if (p[0] == 0x2002) return (std::uint32_t{p[1]} << 16) | p[2];   // 2002:aabb:ccdd:: (6to4)
    return std::nullopt;
}

bool refused_v6(const std::array<std::uint16_t, 8>& p, Source source) {
    const bool high_zero = std::all_of(p.begin(), p.begin() + 7, [](std::uint16_t x) { return x == 0; });
    if (high_zero && p[7] <= 1) return true;     // :: and ::1
    if ((p[0] & 0xfe00) == 0xfc00) return true;  // fc00::/7, unique local
    if (p[0] == 0xfe80) return true;             // fe80::/16, link-local
    if (auto carried = embedded_v4(p)) return refused_v4(*carried, source);
    return false;
}

IpAddress from_host(const url::Host& host) {
    IpAddress a;
    a.v6 = host.kind == url::HostKind::ipv6;
    a.v4 = host.ipv4;
    a.pieces = host.ipv6;
    return a;
}

std::optional<IpAddress> from_sockaddr(const sockaddr* sa) {
    IpAddress a;
    if (sa->sa_family == AF_INET) {
        a.v4 = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
        return a;
    }
    if (sa->sa_family == AF_INET6) {
        const auto* bytes = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr.s6_addr;
        a.v6 = true;
        for (int i = 0; i < 8; ++i)
            a.pieces[i] = static_cast<std::uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
        return a;
    }
    return std::nullopt;
}

bool same(const IpAddress& a, const IpAddress& b) {
    return a.v6 == b.v6 && (a.v6 ? a.pieces == b.pieces : a.v4 == b.v4);
}

struct Resolution {
    std::vector<IpAddress> addresses;
    std::string error;  // the resolver's words, when it failed
};

// Every address of the name with the system's resolver (stream sockets, any family), in its order.
Resolution resolve(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    errno = 0;
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        if (rc == EAI_SYSTEM && errno != 0) return {{}, std::strerror(errno)};
        return {{}, ::gai_strerror(rc)};
    }
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> owned(found, ::freeaddrinfo);
    Resolution r;
    for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
        auto a = from_sockaddr(ai->ai_addr);
        if (!a) continue;
        if (std::none_of(r.addresses.begin(), r.addresses.end(),
                         [&](const IpAddress& b) { return same(*a, b); }))
            r.addresses.push_back(*a);
    }
    return r;
}

CheckResult refuse(std::string text) { return {std::nullopt, std::move(text)}; }

bool is_localhost(const std::string& host) { return host == "localhost" || host.ends_with(".localhost"); }

}  // namespace

std::string IpAddress::text() const { return v6 ? url::serialize_ipv6(pieces) : url::serialize_ipv4(v4); }

bool is_refused(const IpAddress& address, Source source) {
    return address.v6 ? refused_v6(address.pieces, source) : refused_v4(address.v4, source);
}

CheckResult validate_webdav_url(std::string_view text) {
    auto parsed = url::parse(text);
    if (!parsed) return refuse("无效的 URL: " + parsed.failure);
    VettedUrl vetted{std::move(*parsed.url), {}, 443};
    const url::Url& u = vetted.url;

    if (u.scheme != "https") return refuse("WebDAV 仅支持 HTTPS 协议，当前协议: " + u.scheme);
    if (!u.host) return refuse("URL 缺少主机名");
    const std::string host = u.host_text();
    if (host.empty()) return refuse("主机名不能为空");
    // Kept in the settings as it stands: a password in it would lie there in the clear.
    if (u.has_credentials()) return refuse("WebDAV 地址中不能包含用户名或密码");
    // The file name is joined to the address as text: after a query or a fragment it would leave the
    // path, and the file would be written somewhere else than in the folder (the server's root, say).
    if (u.query || u.fragment) return refuse("WebDAV 地址不能包含查询（?）或片段（#）");
    // The parser gives a domain in lower-case ASCII (its Unicode mapping done).
    if (is_localhost(host)) return refuse("不允许访问 localhost");
    if (u.port) vetted.port = *u.port;

    const bool literal = u.host->kind == url::HostKind::ipv4 || u.host->kind == url::HostKind::ipv6;
    if (literal) {
        const IpAddress address = from_host(*u.host);
        if (is_refused(address, Source::Literal)) return refuse("不允许访问内网地址: " + address.text());
    } else {
        Resolution r = resolve(host, vetted.port);
        if (!r.error.empty()) return refuse("DNS 解析失败: " + r.error);
        for (const auto& address : r.addresses) {
            if (is_refused(address, Source::Resolved))
                return refuse("域名解析到内网地址: " + host + " -> " + address.text());
        }
        // Without an address there would be nothing to connect to but a lookup of the client's own.
        if (r.addresses.empty()) return refuse("DNS 解析失败: no address");
        vetted.addresses = std::move(r.addresses);
    }

    // Last, so that a refused host is reported before a refused port.
    if (u.port && std::find(kAllowedPorts.begin(), kAllowedPorts.end(), *u.port) == kAllowedPorts.end()) {
        return refuse("不允许的端口: " + std::to_string(*u.port) +
                      "，WebDAV 常用端口为 80/443/5005/8008/8080/8443");
    }
    return {std::move(vetted), {}};
}

}  // namespace webdav
