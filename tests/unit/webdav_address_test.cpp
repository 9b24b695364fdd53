// The WebDAV address check on addresses that need no name service (hosts written as addresses, schemes,
// ports, user information, localhost), the request target built from a vetted address, and the Basic
// authorisation header. Names resolved through the system's resolver are tested in a network namespace
// of their own (tests/webdav/).
#include <gtest/gtest.h>

#include <string>

#include "webdav/address.h"
#include "webdav/transfer.h"

namespace {

using webdav::validate_webdav_url;

struct Case {
    const char* url;
    const char* refusal;  // empty: admitted
};

TEST(WebdavAddress, LiteralHostsSchemesPortsAndNames) {
    const Case cases[] = {
        // Scheme, parse, user information, localhost.
        {"http://203.0.113.10/dav", "WebDAV 仅支持 HTTPS 协议，当前协议: http"},
        {"ftp://203.0.113.10/dav", "WebDAV 仅支持 HTTPS 协议，当前协议: ftp"},
        {"HTTPS://203.0.113.10/DAV", ""},
        {"dav/folder", "无效的 URL: missing-scheme-non-relative-URL"},
        {"https://[fe80::1/", "无效的 URL: IPv6-unclosed"},
        {"https://user:secret@203.0.113.10/dav", "WebDAV 地址中不能包含用户名或密码"},
        {"https://user@203.0.113.10/dav", "WebDAV 地址中不能包含用户名或密码"},
        {"https://LOCALHOST/dav", "不允许访问 localhost"},
        {"https://nas.localhost/dav", "不允许访问 localhost"},
        {"https://.localhost/dav", "不允许访问 localhost"},
        {"https://ｌｏｃａｌｈｏｓｔ/dav", "不允许访问 localhost"},
        // IPv4 written in the address, in any numeric form the parser reads.
        {"https://127.0.0.2/dav", "不允许访问内网地址: 127.0.0.2"},
        {"https://2130706433/dav", "不允许访问内网地址: 127.0.0.1"},
        {"https://0x7f.1/dav", "不允许访问内网地址: 127.0.0.1"},
        {"https://0.10.0.1/dav", "不允许访问内网地址: 0.10.0.1"},
        {"https://255.255.255.255/dav", "不允许访问内网地址: 255.255.255.255"},
        {"https://10.1.2.3/dav", "不允许访问内网地址: 10.1.2.3"},
        {"https://172.16.0.1/dav", "不允许访问内网地址: 172.16.0.1"},
        {"https://172.31.255.255/dav", "不允许访问内网地址: 172.31.255.255"},
        {"https://172.32.0.1/dav", ""},
        {"https://192.168.1.1/dav", "不允许访问内网地址: 192.168.1.1"},
        {"https://169.254.169.254/dav", "不允许访问内网地址: 169.254.169.254"},
        {"https://100.64.0.1/dav", ""},
        {"https://8.8.8.8/dav", ""},
        // IPv6, named in the compressed form without brackets.
        {"https://[::1]/dav", "不允许访问内网地址: ::1"},
        {"https://[::]/dav", "不允许访问内网地址: ::"},
        {"https://[fe80::1]/dav", "不允许访问内网地址: fe80::1"},
        {"https://[FD00::5]/dav", "不允许访问内网地址: fd00::5"},
        {"https://[fc00::1]/dav", "不允许访问内网地址: fc00::1"},
        {"https://[fe81::1]/dav", ""},
        {"https://[fec0::1]/dav", ""},
        {"https://[2001:db8::1]/dav", ""},
        // An IPv6 address that carries an IPv4 address is judged by it.
        {"https://[::ffff:127.0.0.1]/dav", "不允许访问内网地址: ::ffff:7f00:1"},
        {"https://[::ffff:0.1.2.3]/dav", "不允许访问内网地址: ::ffff:1:203"},
        {"https://[::ffff:203.0.113.10]/dav", ""},
        {"https://[64:ff9b::10.0.0.1]/dav", "不允许访问内网地址: 64:ff9b::a00:1"},
        {"https://[64:ff9b::8.8.8.8]/dav", ""},
        {"https://[2002:c0a8:101::1]/dav", "不允许访问内网地址: 2002:c0a8:101::1"},
        {"https://[2002:cb00:710a::1]/dav", ""},
        // Ports: the default one counts as none; ten are admitted; a refused host goes first.
        {"https://203.0.113.10:443/dav", ""},
        {"https://203.0.113.10:80/dav", ""},
        {"https://203.0.113.10:5006/dav", ""},
        {"https://203.0.113.10:8888/dav", ""},
        {"https://203.0.113.10:9091/dav", ""},
        {"https://203.0.113.10:9092/dav", ""},
        {"https://[2001:db8::1]:8443/dav", ""},
        {"https://203.0.113.10:22/dav", "不允许的端口: 22，WebDAV 常用端口为 80/443/5005/8008/8080/8443"},
        {"https://127.0.0.1:22/dav", "不允许访问内网地址: 127.0.0.1"},
        {"https://localhost:22/dav", "不允许访问 localhost"},
        // The file name is joined to the address as text: after a query or a fragment it would leave the
        // path (and "#@" makes the address read as another host's).
        {"https://203.0.113.10/dav?x=1", "WebDAV 地址不能包含查询（?）或片段（#）"},
        {"https://203.0.113.10/dav?", "WebDAV 地址不能包含查询（?）或片段（#）"},
        {"https://203.0.113.10/dav#part", "WebDAV 地址不能包含查询（?）或片段（#）"},
        {"https://93.184.216.34#@127.0.0.1/dav", "WebDAV 地址不能包含查询（?）或片段（#）"},
        {"https://203.0.113.10/dav%3Fx%23y", ""},
    };
    for (const auto& c : cases) {
        auto r = validate_webdav_url(c.url);
        EXPECT_EQ(r.error, c.refusal) << c.url;
        EXPECT_EQ(r.vetted.has_value(), std::string(c.refusal).empty()) << c.url;
        // A host written as an address is taken as it stands: nothing was looked up.
        if (r.vetted) {
            EXPECT_TRUE(r.vetted->addresses.empty()) << c.url;
        }
    }
}

TEST(WebdavAddress, AVettedAddressKeepsItsPortForTheConnection) {
    EXPECT_EQ(validate_webdav_url("https://203.0.113.10/dav").vetted->port, 443);
    EXPECT_EQ(validate_webdav_url("https://203.0.113.10:443/dav").vetted->port, 443);
    EXPECT_EQ(validate_webdav_url("https://203.0.113.10:8443/dav").vetted->port, 8443);
}

webdav::VettedUrl vetted(const char* text) {
    auto r = validate_webdav_url(text);
    if (!r.vetted) throw std::runtime_error(r.error);
    return *r.vetted;
}

TEST(WebdavTransfer, TheRequestGoesToTheParsedAddressWithTheFileNameJoined) {
    struct Target {
        const char* base;
        const char* url;
    } cases[] = {
        {"https://203.0.113.10/dav", "https://203.0.113.10/dav/f.json"},
        {"https://203.0.113.10/dav/", "https://203.0.113.10/dav/f.json"},
        {"https://203.0.113.10/dav//", "https://203.0.113.10/dav//f.json"},
        {"https://203.0.113.10", "https://203.0.113.10/f.json"},
        {"HTTPS://203.0.113.10:443/a b/", "https://203.0.113.10/a%20b/f.json"},
        {"https://203.0.113.10/dav%3Fx", "https://203.0.113.10/dav%3Fx/f.json"},
        {"https://[2001:db8::1]:8443/dav", "https://[2001:db8::1]:8443/dav/f.json"},
        {"https://0x7f000001.0x1:8080/", ""},  // refused before: 127.0.0.1 (checked below)
    };
    for (const auto& c : cases) {
        if (!*c.url) {
            EXPECT_FALSE(validate_webdav_url(c.base).vetted);
            continue;
        }
        auto t = webdav::request_target(vetted(c.base), "f.json");
        EXPECT_EQ(t.error, "") << c.base;
        EXPECT_EQ(t.url, c.url) << c.base;
        EXPECT_TRUE(t.pinned.empty()) << c.base;  // an address needs no pinning
    }
    // The raw join of the texts, as the page's address and the file name stand.
    EXPECT_EQ(webdav::webdav_file_url("https://h/dav", "f.json"), "https://h/dav/f.json");
    EXPECT_EQ(webdav::webdav_file_url("https://h/dav/", "f.json"), "https://h/dav/f.json");
}

TEST(WebdavTransfer, TheFileNameIsOneFileOfTheChosenFolder) {
    struct Name {
        std::string name;
        const char* url;  // empty: refused
    };
    const Name cases[] = {
        {"plenora-sync.json", "https://203.0.113.10/dav/plenora-sync.json"},
        {"备份 1.json", "https://203.0.113.10/dav/%E5%A4%87%E4%BB%BD%201.json"},
        {"a%20b.json", "https://203.0.113.10/dav/a%20b.json"},
        {".hidden", "https://203.0.113.10/dav/.hidden"},
        {"..json", "https://203.0.113.10/dav/..json"},
        {"%2e.json", "https://203.0.113.10/dav/%2e.json"},
        {"a:b;c.json", "https://203.0.113.10/dav/a:b;c.json"},
        // Dot-segments, written out or percent-encoded: the parser takes them as ".." and the request
        // would go to the server's root.
        {"../escape.json", ""},
        {"%2e%2e/escape2.json", ""},
        {".%2E/escape.json", ""},
        {"..", ""},
        {".", ""},
        {"%2e", ""},
        {".\t.", ""},  // the parser drops the tab
        {".. ", ""},   // and the last blank
        // Separators, also as a server decodes them (once or twice, or from an overlong UTF-8 form).
        {"a/b.json", ""},
        {"a\\b.json", ""},
        {"..\\escape.json", ""},
        {"a%2fb.json", ""},
        {"%2E%2E%2Fescape.json", ""},
        {"..%5cescape.json", ""},
        {"%252e%252e", ""},
        {"%252e%252e%252fescape.json", ""},
        {"%c0%ae%c0%ae", ""},
        {"a%c0%afb", ""},
        // Names made of dots and blanks only (which some servers trim to ".."), also before a ";"
        // parameter (which some drop).
        {"...", ""},
        {". .", ""},
        {"..;x", ""},
        {"%2e%2e;x.json", ""},
        // Not a name, or one the parser would change: empty, with a query or fragment, controls, blanks
        // at its ends.
        {"", ""},
        {"f.json?x=1", ""},
        {"f.json#x", ""},
        {"?", ""},
        {"a\tb.json", ""},
        {"a\nb.json", ""},
        {std::string("a\0b.json", 8), ""},
        {"a%00b.json", ""},
        {" f.json", ""},
        {"f.json ", ""},
    };
    const webdav::VettedUrl folder = vetted("https://203.0.113.10/dav/");
    for (const auto& c : cases) {
        auto t = webdav::request_target(folder, c.name);
        EXPECT_EQ(t.url, c.url) << c.name;
        EXPECT_EQ(t.error, *c.url ? "" : "WebDAV 文件名无效，只能是所选文件夹中的一个文件名: " + c.name)
            << c.name;
    }
    // In the server's root, and in a folder whose address ends in an empty segment, alike.
    EXPECT_EQ(webdav::request_target(vetted("https://203.0.113.10"), "f.json").url,
              "https://203.0.113.10/f.json");
    EXPECT_NE(webdav::request_target(vetted("https://203.0.113.10"), "../f.json").error, "");
    EXPECT_EQ(webdav::request_target(vetted("https://203.0.113.10/dav//"), "f.json").url,
              "https://203.0.113.10/dav//f.json");
    EXPECT_NE(webdav::request_target(vetted("https://203.0.113.10/dav//"), "../f.json").error, "");
    // A name from the page of any length is named in the refusal only in part.
    const std::string long_name = "../" + std::string(10'000, 'x');
    EXPECT_LT(webdav::request_target(folder, long_name).error.size(), 400u);
}

TEST(WebdavTransfer, ANameIsPinnedToEveryVettedAddress) {
    webdav::VettedUrl v = vetted("https://203.0.113.10:8443/dav");
    v.url.host = url::Host{url::HostKind::domain, "dav.example", 0, {}};
    webdav::IpAddress a4, a6;
    a4.v4 = 0xcb00710a;
    a6.v6 = true;
    a6.pieces = {0x2001, 0xdb8, 0, 0, 0, 0, 0, 1};
    v.addresses = {a4, a6};
    auto t = webdav::request_target(v, "plenora-sync.json");
    EXPECT_EQ(t.url, "https://dav.example:8443/dav/plenora-sync.json");
    EXPECT_EQ(t.pinned, std::vector<std::string>{"dav.example:8443:203.0.113.10,[2001:db8::1]"});
}

TEST(WebdavTransfer, BasicAuthorisationOfAnyUserAndPassword) {
    const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
        {{"user", "pass"}, "Basic dXNlcjpwYXNz"},
        {{"", ""}, "Basic Og=="},
        {{"a:b", "c"}, "Basic YTpiOmM="},
        {{"ab", "c"}, "Basic YWI6Yw=="},
        {{"用户", "密码😀"}, "Basic 55So5oi3OuWvhueggfCfmIA="},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(webdav::basic_auth_header(in.first, in.second), out);
}

}  // namespace
