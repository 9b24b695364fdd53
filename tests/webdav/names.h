#pragma once
// The small network of the WebDAV tests, inside a network namespace of their own (namespace.h): the
// server's address on the loopback device, the names of a private hosts file and of a name server that
// runs in the test process (dns_server.h).
#include <string>
#include <utility>
#include <vector>

namespace davtest {

// A documentation address (RFC 5737), public as far as the address check knows.
inline constexpr const char* kServerAddress = "203.0.113.10";
inline constexpr int kServerPort = 8443;
inline constexpr const char* kServerName = "dav.test";
// Answered by the test's name server: first the server's address, then a loopback one.
inline constexpr const char* kRebindName = "rebind.test";
inline constexpr const char* kProxiedRebindName = "rebind-proxied.test";
// The server's forward proxy (plain http, CONNECT only to the server's port) on loopback.
inline constexpr const char* kProxyAddress = "127.0.0.1";
inline constexpr int kProxyPort = 3128;

// The private /etc/hosts: name and addresses, one line each.
inline const std::vector<std::pair<std::string, std::string>>& hosts_entries() {
    static const std::vector<std::pair<std::string, std::string>> entries = {
        {"127.0.0.1", "localhost"},
        {kServerAddress, kServerName},
        {"10.1.2.3", "private.test"},
        {kServerAddress, "mixed.test"},
        {"192.168.7.7", "mixed.test"},
        {"0.1.2.3", "zero.test"},
        {"255.255.255.255", "broadcast.test"},
        {"0.0.0.0", "unspecified.test"},
        {"169.254.1.1", "linklocal.test"},
        {"::1", "loopback6.test"},
        {"fe80::1", "linklocal6.test"},
        {"fe81::1", "fe81.test"},
    };
    return entries;
}

}  // namespace davtest
