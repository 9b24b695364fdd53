// The update subsystem's rules on texts: versions and their comparison, patch types, digests, package
// addresses and redirects, and the names of the files a download leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/auto_update.h"
#include "update/package.h"
#include "update/sha256.h"
#include "update/text.h"
#include "update/version.h"

namespace {

using update::compare_versions;

// Both the address checks and the redirect policy get this host as the one allowed. Every accepted
// address below uses it, and each refused one differs from it in a single way.
constexpr const char* kHost = "api.plenora.test";

// compare_versions tells whether current is at least minimum. Parts compare as numbers, so a
// missing trailing part counts as zero, as with "1.4" against "1.4.0". Any text that does not
// parse gives false.
TEST(UpdateVersions, MinimumAgainstCurrent) {
    struct Case {
        std::string minimum, current;
        bool at_least;
    };
    // Traced: " V1.4.0-rc1 " is trimmed, loses its V and is cut at the hyphen to 1.4.0, which
    // equals current, so true. "007.4" and "7.4" are equal as numbers, so true.
    const Case cases[] = {
        {"1.4.0", "1.4.0", true},
        {"1.4", "1.4.0", true},
        {"1.3.9", "1.4.0", true},
        {"1.4.1", "1.4.0", false},
        {"1.4.0.1", "1.4.0", false},
        {"2", "1.4.0", false},
        {" V1.4.0-rc1 ", "1.4.0", true},  // trimmed, the V removed, cut at the hyphen
        {"\u3000vV1.0\u00a0", "1.4.0", true},
        {"vv1.0", "1.4.0", true},
        {"1.4.0rc2", "1.4.0", true},  // the part 0rc2 reads as 0
        {"1.4.0-beta.2+build.7", "1.4.0", true},
        {"", "1.4.0", false},
        {"latest", "1.4.0", false},
        {"1..4", "1.4.0", false},
        {"1.4.", "1.4.0", false},
        {".1.4", "1.4.0", false},
        {"1.x", "1.4.0", false},
        {"+1.0", "1.4.0", false},
        {"-1.0", "1.4.0", false},
        {"18446744073709551616", "1.4.0", false},  // beyond 64 bits
        {"18446744073709551615", "1.4.0", false},  // the largest that fits, and greater
        {"1.4.0", "1.4.00", true},
        {"007.4", "7.4", true},
        {"1.4.0", "", false},  // an invalid current version
    };
    // The message names both versions, so a failing case can be told apart from the others.
    for (const auto& c : cases) {
        EXPECT_EQ(compare_versions(c.minimum, c.current), c.at_least)
            << "'" << c.minimum << "' vs " << c.current;
    }
    // The largest 64-bit value parses whole as one part. So the false result for it above comes
    // from the comparison, not from overflow.
    EXPECT_EQ(update::parse_version("18446744073709551615.0").value(),
              (std::vector<std::uint64_t>{18446744073709551615ULL, 0}));
}

TEST(UpdateTexts, TrimsUnicodeWhiteSpaceOnlyAndKeepsBrokenBytes) {
    // Every Unicode White_Space character is removed at either end, and the space between x and y
    // stays.
    EXPECT_EQ(
        update::trim_white_space("\t\n\v\f\r \u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x y"
                                 "\u3000 "),
        "x y");
    EXPECT_EQ(update::trim_white_space("\u200bx\u200b"),
              "\u200bx\u200b");  // zero width space is not White_Space
    // Broken UTF-8 bytes at either end are not white space, so they stop the trim and stay as they
    // are.
    EXPECT_EQ(update::trim_white_space("\xe3\x80 x \xff"), "\xe3\x80 x \xff");
    // A text made only of white space trims to empty.
    EXPECT_EQ(update::trim_white_space(" \u3000 "), "");
}

TEST(UpdateTypes, PatchFullAndIncrementalInAnyCase) {
    // Case and surrounding white space are ignored; only the three words themselves count.
    for (const char* t : {"patch", " FULL ", "Incremental", "\u3000patch\n"})
        EXPECT_TRUE(update::parse_patch_type(t)) << t;
    // Refused: a prefix, extra words, and a look-alike spelled with a Cyrillic a, which does not
    // fold to the Latin word.
    for (const char* t : {"", "hotfix", "ful", "full patch", "p\u0430tch"})
        EXPECT_FALSE(update::parse_patch_type(t)) << t;
}

TEST(UpdateDigests, SixtyFourHexDigitsInLowerCase) {
    const std::string digest(64, 'a');
    // Trimming and lowercasing happen before the length and digit check.
    EXPECT_EQ(update::normalize_sha256(" \t" + std::string(64, 'A') + "\u3000").value(), digest);
    const std::string refused = "SHA256 校验值必须为 64 位十六进制字符串";
    // Every bad case fails with the same text: one digit short or over, a non-hex g, empty, and a
    // space inside, which trimming does not reach.
    for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g",
                                   std::string(), std::string(32, 'a') + " " + std::string(31, 'a')}) {
        auto r = update::normalize_sha256(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), refused);
    }
    // Only the first 16 characters of the digest are kept, in the case given.
    EXPECT_EQ(update::patch_file_name("0123456789ABCDEFxx", ".exe"), "patch_0123456789ABCDEF.exe");

    // Feeding the input in two pieces checks that update carries its state from one call to the
    // next.
    update::Sha256 sha;  // FIPS 180-4's first example, fed in two pieces
    sha.update("a");
    sha.update("bc");
    EXPECT_EQ(sha.hex_digest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(UpdateAddresses, OnlyHttpsOnTheServicesHostWithoutUserPortOrOtherSuffix) {
    const std::string host_refused = std::string("补丁下载地址主机不在白名单（仅允许 ") + kHost + "）";
    struct Case {
        const char* address;
        std::string error;   // empty: accepted
        std::string suffix;  // when accepted
    };
    const Case cases[] = {
        {"https://api.plenora.test/p/a.exe", "", ".exe"},
        {"HTTPS://API.PLENORA.TEST/p/a.msi", "", ".msi"},
        {"https://api.plenora.test:443/a.exe", "", ".exe"},  // the default port is no port
        {"https://api.plenora.test/a.EXE", "", ".exe"},
        {"https://api.plenora.test/a.exe?x=1#y", "", ".exe"},
        {"https://api.plenora.test/%61.exe", "", ".exe"},
        {"https://api.plenora.test\\a.exe", "", ".exe"},  // a backslash is a slash in https
        {"https://api.plenora.test:8443/a.exe", "补丁下载地址不得指定端口", ""},
        {"https://other.plenora.test:8443/a.exe", host_refused, ""},  // the host is judged first
        {"https://api.plenora.test.evil/a.exe", host_refused, ""},
        {"https://api.plenora.test@evil.test/a.exe", "补丁下载地址不得包含用户名/密码", ""},
        {"https://user@api.plenora.test/a.exe", "补丁下载地址不得包含用户名/密码", ""},
        {"https://:secret@api.plenora.test/a.exe", "补丁下载地址不得包含用户名/密码", ""},
        {"https://127.0.0.1/a.exe", host_refused, ""},
        {"https://ａｐｉ.plenora.test/a.exe", "", ".exe"},  // full-width letters map to the same host
        {"http://api.plenora.test/a.exe", "补丁下载地址必须为 HTTPS 协议", ""},
        {"file:///tmp/a.exe", "补丁下载地址必须为 HTTPS 协议", ""},
        {"https://api.plenora.test/a.exe/", "补丁下载地址必须以 .exe 或 .msi 结尾，拒绝其他扩展名", ""},
        {"https://api.plenora.test/a.msi.zip", "补丁下载地址必须以 .exe 或 .msi 结尾，拒绝其他扩展名", ""},
        {"https://api.plenora.test/get?file=a.exe", "补丁下载地址必须以 .exe 或 .msi 结尾，拒绝其他扩展名",
         ""},
        {"https://api.plenora.test/a#.exe", "补丁下载地址必须以 .exe 或 .msi 结尾，拒绝其他扩展名", ""},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE labels every failure in this loop with its address.
        SCOPED_TRACE(c.address);
        auto address = update::validate_patch_url(c.address, kHost);
        // When validation fails, its error is passed on unchanged, so one Result holds either the
        // suffix or the first refusal.
        shell::Result<std::string> suffix =
            address ? update::check_patch_extension(address.value()) : shell::fail(address.error());
        if (c.error.empty()) {
            ASSERT_TRUE(suffix) << suffix.error();
            EXPECT_EQ(suffix.value(), c.suffix);
        } else {
            ASSERT_FALSE(suffix);
            EXPECT_EQ(suffix.error(), c.error);
        }
    }
    // These do not parse as addresses at all; the refusal text starts with a fixed prefix followed
    // by details, so only the prefix is compared.
    for (const char* bad :
         {"", "not a url", "https://", "https://exa mple.com/a.exe", "https://[::1/a.exe"}) {
        auto r = update::validate_patch_url(bad, kHost);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().rfind("补丁下载地址无效: ", 0), 0u) << r.error();
    }
    // The host test folds only A to Z; an empty allowed host admits nothing.
    EXPECT_TRUE(update::is_allowed_patch_host("API.plenora.TEST", kHost));
    // A trailing dot makes a different host for this check.
    EXPECT_FALSE(update::is_allowed_patch_host("api.plenora.test.", kHost));
    EXPECT_FALSE(update::is_allowed_patch_host("", ""));
    // So an address that is otherwise valid is refused outright.
    EXPECT_FALSE(update::validate_patch_url("https://api.plenora.test/a.exe", ""));
}

TEST(UpdateAddresses, RedirectsStayOnHttpsOnTheHostWithoutPortForAtMostFourHops) {
    // The policy gets the redirect target and the list of addresses already followed, and checks
    // the target the same way as a patch address, except for the file extension.
    const auto policy = update::patch_redirect_policy(kHost);
    const std::vector<std::string> one{"https://api.plenora.test/a.exe"};
    EXPECT_EQ(policy("https://API.plenora.test/b/c.exe?x", one), http::Redirect::Follow);
    EXPECT_EQ(policy("https://api.plenora.test/not-a-package", one),
              http::Redirect::Follow);  // the end decides
    for (const char* target :
         {"http://api.plenora.test/b.exe", "https://other.plenora.test/b.exe",
          "https://api.plenora.test:8443/b.exe", "https://u@api.plenora.test:1/b.exe", "not an address"}) {
        EXPECT_EQ(policy(target, one), http::Redirect::Stop) << target;
    }
    // The hop limit comes from the length of that list: four earlier hops still allow one more,
    // and five stop the chain.
    const std::vector<std::string> four(4, one[0]), five(5, one[0]);
    EXPECT_EQ(policy(one[0], four), http::Redirect::Follow);
    EXPECT_EQ(policy(one[0], five), http::Redirect::Stop);
}

TEST(UpdatePackages, FileNamesOfOurPackagesAndPartialDownloads) {
    // Accepted names are patch_ followed by exactly 16 hex digits in either case, then a lowercase
    // .exe or .msi, with at most one .part.
    for (const char* name : {"patch_0123456789abcdef.exe", "patch_0123456789ABCDEF.msi",
                             "patch_0123456789abcdef.msi.part", "patch_0123456789abcdef.exe.part"}) {
        EXPECT_TRUE(update::is_package_file_name(name)) << name;
    }
    // Refused: 15 or 17 digits, a non-hex g, another or uppercase extension, a second .part, a
    // capital P, or no extension.
    for (const char* name :
         {"patch_0123456789abcde.exe", "patch_0123456789abcdef0.exe", "patch_0123456789abcdef.zip",
          "patch_0123456789abcdeg.exe", "patch_0123456789abcdef.EXE", "patch_0123456789abcdef.exe.x",
          "patch_0123456789abcdef.part", "Patch_0123456789abcdef.exe", "patch_0123456789abcdef",
          "patch_0123456789abcdef.exe.part.part"}) {
        EXPECT_FALSE(update::is_package_file_name(name)) << name;
    }
}

}  // namespace
