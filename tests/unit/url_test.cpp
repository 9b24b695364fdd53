// The URL parser's results that the address checks of downloads and WebDAV build on. The parser as a
// whole is compared with an independent implementation in tests/url/ (UrlParser.AgreesWith...).
#include "url/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct Case {
    const char* input;
    const char* href;  // nullptr: the input is not a URL
    url::HostKind kind = url::HostKind::domain;
    const char* host = "";
    std::optional<std::uint16_t> port = std::nullopt;
};

TEST(UrlParser, GivesTheNormalFormsTheAddressChecksRelyOn) {
    using K = url::HostKind;
    const Case cases[] = {
        // Scheme and domain lower-case; the default port dropped, another one kept.
        {"HTTPS://Example.COM:443/A/b.EXE?x#y", "https://example.com/A/b.EXE?x#y", K::domain, "example.com"},
        {"https://example.com:8443/", "https://example.com:8443/", K::domain, "example.com", 8443},
        {"https://example.com:0443/", "https://example.com/", K::domain, "example.com"},
        // IPv4 in every numeric form, written dotted.
        {"https://2130706433/", "https://127.0.0.1/", K::ipv4, "127.0.0.1"},
        {"https://0x7f.1/", "https://127.0.0.1/", K::ipv4, "127.0.0.1"},
        {"https://0177.0.0.02/", "https://127.0.0.2/", K::ipv4, "127.0.0.2"},
        {"https://10.0.0.1./", "https://10.0.0.1/", K::ipv4, "10.0.0.1"},
        // IPv6 compressed (RFC 5952: the longest run of zeros, the first of equal runs), lower-case.
        {"https://[FE80:0:0:0:0:0:0:1]/", "https://[fe80::1]/", K::ipv6, "[fe80::1]"},
        {"https://[1:0:0:2:0:0:3:4]/", "https://[1::2:0:0:3:4]/", K::ipv6, "[1::2:0:0:3:4]"},
        {"https://[1:0:0:2:0:0:0:3]/", "https://[1:0:0:2::3]/", K::ipv6, "[1:0:0:2::3]"},
        {"https://[::ffff:127.0.0.1]/", "https://[::ffff:7f00:1]/", K::ipv6, "[::ffff:7f00:1]"},
        {"https://[1:0:1:0:1:0:1:0]/", "https://[1:0:1:0:1:0:1:0]/", K::ipv6, "[1:0:1:0:1:0:1:0]"},
        // Internationalised names to ASCII; ASCII labels keep hyphens anywhere.
        {"https://Bücher.example/", "https://xn--bcher-kva.example/", K::domain, "xn--bcher-kva.example"},
        {"https://a。b/", "https://a.b/", K::domain, "a.b"},
        {"https://-a--b-.ü/", "https://-a--b-.xn--tda/", K::domain, "-a--b-.xn--tda"},
        // The file scheme, its drive letters and "localhost".
        {"file://localhost/C|/x/../..", "file:///C:/", K::empty, ""},
        // Refused.
        {"example.com/x", nullptr},
        {"https://", nullptr},
        {"https://h:65536/", nullptr},
        {"https://a b/", nullptr},
        {"https://1.2.3.256/", nullptr},
        {"https://[::1/", nullptr},
        {"https://xn--a/", nullptr},
        {"https://1a.\xd7\x90/", nullptr},  // a right-to-left domain whose other label starts with a digit
        {"https://\xc3\xbc%00/", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const url::ParseResult r = url::parse(c.input);
        if (!c.href) {
            EXPECT_FALSE(r) << r.url->href();
            EXPECT_FALSE(r.failure.empty());
            continue;
        }
        ASSERT_TRUE(r) << r.failure;
        EXPECT_EQ(r.url->href(), c.href);
        EXPECT_EQ(r.url->host->kind, c.kind);
        EXPECT_EQ(r.url->host_text(), c.host);
        EXPECT_EQ(r.url->port, c.port);
    }
}

TEST(UrlParser, KeepsUserInfoAndSplitsThePathFromQueryAndFragment) {
    const url::ParseResult r = url::parse("https://us%65r:p@ss@example.com/a/./b/../c.exe?d.exe#e");
    ASSERT_TRUE(r) << r.failure;
    const url::Url& u = *r.url;
    EXPECT_TRUE(u.has_credentials());
    EXPECT_EQ(u.username, "us%65r");
    EXPECT_EQ(u.password, "p%40ss");
    EXPECT_EQ(u.pathname(), "/a/c.exe");
    EXPECT_EQ(u.query, "d.exe");
    EXPECT_EQ(u.fragment, "e");
    EXPECT_EQ(u.href(false), "https://us%65r:p%40ss@example.com/a/c.exe?d.exe");

    const url::ParseResult password_only = url::parse("https://:secret@example.com/");
    ASSERT_TRUE(password_only);
    EXPECT_TRUE(password_only.url->username.empty());
    EXPECT_TRUE(password_only.url->has_credentials());
    EXPECT_FALSE(url::parse("https://:@example.com/").url->has_credentials());
}

TEST(UrlParser, NamesWhyATextIsNotAUrl) {
    const std::pair<const char*, const char*> cases[] = {
        {"no scheme", "missing-scheme-non-relative-URL"},
        {"https://u@/", "host-missing"},
        {"https://h:8o/", "port-invalid"},
        {"https://h:99999/", "port-out-of-range"},
        {"https://a<b/", "domain-invalid-code-point"},
        {"https://\xe2\x98\x83.com/", "domain-to-ASCII (disallowed code point)"},
        {"https://1.2.3.4.5/", "IPv4-too-many-parts"},
        {"https://[1::2::3]/", "IPv6-multiple-compression"},
        {"foo://a b/", "host-invalid-code-point"},
    };
    for (const auto& [input, failure] : cases) EXPECT_EQ(url::parse(input).failure, failure) << input;
}

TEST(UrlParser, ResolvesAgainstABase) {
    const url::Url base = *url::parse("https://example.com/dir/file?q#f").url;
    EXPECT_EQ(url::parse("../other.exe", &base).url->href(), "https://example.com/other.exe");
    EXPECT_EQ(url::parse("//host:8080/x", &base).url->href(), "https://host:8080/x");
    EXPECT_EQ(url::parse("?z", &base).url->href(), "https://example.com/dir/file?z");
}

TEST(UrlParser, ReadsTextThatIsNotUtf8AsReplacementCharacters) {
    const url::ParseResult r = url::parse("https://example.com/\xff\xc3?\xe2\x82");
    ASSERT_TRUE(r) << r.failure;
    EXPECT_EQ(r.url->href(), "https://example.com/%EF%BF%BD%EF%BF%BD?%EF%BF%BD");
}

}  // namespace
