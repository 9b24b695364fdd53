// The address check with the system's resolver: names of the namespace's private hosts file and of its
// name server, judged by every address they resolve to.
#include "webdav/address.h"

#include <gtest/gtest.h>

#include "dns_server.h"
#include "names.h"

namespace {

using webdav::validate_webdav_url;

TEST(WebdavResolvedAddress, NamesAreJudgedByEveryAddressTheyResolveTo) {
    const struct {
        const char* url;
        const char* refusal;  // empty: admitted
    } cases[] = {
        {"https://dav.test/dav", ""},
        {"https://DAV.test:9092/dav", ""},
        {"https://private.test/dav", "域名解析到内网地址: private.test -> 10.1.2.3"},
        // A refused host is reported before a refused port.
        {"https://private.test:22/dav", "域名解析到内网地址: private.test -> 10.1.2.3"},
        {"https://dav.test:22/dav", "不允许的端口: 22，WebDAV 常用端口为 80/443/5005/8008/8080/8443"},
        {"https://mixed.test/dav", "域名解析到内网地址: mixed.test -> 192.168.7.7"},
        {"https://linklocal.test/dav", "域名解析到内网地址: linklocal.test -> 169.254.1.1"},
        // Resolved, only the unspecified address itself of 0.0.0.0/8 is refused, and the broadcast
        // address is not.
        {"https://zero.test/dav", ""},
        {"https://broadcast.test/dav", ""},
        {"https://unspecified.test/dav", "域名解析到内网地址: unspecified.test -> 0.0.0.0"},
        {"https://loopback6.test/dav", "域名解析到内网地址: loopback6.test -> ::1"},
        {"https://linklocal6.test/dav", "域名解析到内网地址: linklocal6.test -> fe80::1"},
        {"https://fe81.test/dav", ""},
        // An IPv6 answer that carries an IPv4 address is judged by it.
        {"https://mapped.test/dav", "域名解析到内网地址: mapped.test -> ::ffff:7f00:1"},
        {"https://nat64.test/dav", "域名解析到内网地址: nat64.test -> 64:ff9b::a01:203"},
        {"https://sixto4.test/dav", "域名解析到内网地址: sixto4.test -> 2002:a01:203::1"},
        {"https://sixto4-public.test/dav", ""},
        // Not caught by its name: judged by what it resolves to.
        {"https://localhost./dav", "域名解析到内网地址: localhost. -> 127.0.0.1"},
        {"https://rebind-pair.test/dav", "域名解析到内网地址: rebind-pair.test -> 127.0.0.1"},
        {"https://nosuch.test/dav", "DNS 解析失败: Name or service not known"},
    };
    for (const auto& c : cases) {
        auto r = validate_webdav_url(c.url);
        EXPECT_EQ(r.error, c.refusal) << c.url;
        EXPECT_EQ(r.vetted.has_value(), std::string(c.refusal).empty()) << c.url;
    }
}

TEST(WebdavResolvedAddress, AnAdmittedNameCarriesTheAddressesToConnectTo) {
    auto r = validate_webdav_url("https://dav.test:8443/dav");
    ASSERT_TRUE(r.vetted) << r.error;
    ASSERT_EQ(r.vetted->addresses.size(), 1u);
    EXPECT_EQ(r.vetted->addresses[0].text(), davtest::kServerAddress);
    EXPECT_EQ(r.vetted->port, 8443);
}

}  // namespace
