// Downloading patch packages from the loopback service over real HTTPS: what arrives is hashed while it
// streams, compared with the announced digest and only then kept; every refusal leaves no partial file and
// keeps an older package of the same name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>

#include "update_fixture.h"

namespace cloudtest {
namespace {

class UpdateDownloadTest : public UpdateTest {};

// Reads the permission bits, setuid, setgid and sticky included, of the path itself rather than a
// link's target. A path that cannot be stat'ed gives 0, which matches no expected mode.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// File names only, sorted so comparisons do not depend on directory order. With the error_code
// overload, a missing directory yields an empty list instead of throwing.
std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Sets access and modification times to `by` before now, in whole seconds. lutimes changes a
// symlink itself and leaves its target's times alone.
void age(const fs::path& p, std::chrono::seconds by) {
    const auto when = std::chrono::system_clock::now() - by;
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    struct timeval times[2] = {{s, 0}, {s, 0}};
    ASSERT_EQ(::lutimes(p.c_str(), times), 0);
}

TEST_F(UpdateDownloadTest, AVerifiedPackageIsKeptUnderItsDigestsNameAndReplacesAnOlderOne) {
    const std::string body(200'000, 'p');
    const std::string digest = sha256_hex(body);
    // The kept name is patch_, then the first 16 hex digits of the digest, then the suffix taken
    // from the URL path.
    const fs::path expected = packages() / ("patch_" + digest.substr(0, 16) + ".exe");
    // Already present under that name, so the check below shows it is overwritten.
    put(expected, "an older download");

    // Through one redirect, without a declared length, the digest in capitals between blanks.
    fake().script("/dl/a.exe", Json::array({{{"status", 302}, {"headers", {{"location", "/files/a.exe"}}}}}));
    // Chunked, so no length is declared.
    fake().script("/files/a.exe", Json::array({{{"body", body}, {"chunked", true}}}));
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Capitals wrapped in a space and a tab are accepted, so the digest is trimmed and compared
    // ignoring case.
    Answer a = download(std::string(kBaseUrl) + "/dl/a.exe", " " + upper + "\t");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, Json(expected.string()));
    EXPECT_EQ(slurp(expected), body);
    EXPECT_EQ(mode_of(expected), 0700u);  // started as it is, by this user only
    // No .part file or other leftover remains.
    EXPECT_EQ(files_in(packages()), std::vector<std::string>{expected.filename().string()});

    auto seen = fake().requests();
    // The first request is the redirect and the second its target.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1]["method"], "GET");
    EXPECT_EQ(seen[1]["url"], "/files/a.exe");
    EXPECT_FALSE(seen[1]["headers"].contains("x-app-key"));  // nothing of the service's credentials
    const auto reported = progress();
    ASSERT_FALSE(reported.empty());
    // Without a declared length, the first progress report carries no total.
    EXPECT_FALSE(reported.front().total);

    // An .msi from a path in capitals: its own suffix, not executable.
    const std::string msi = "msi package";
    // The path's capital .MSI still yields a lowercase .msi suffix.
    a = download(serve("/P/B.MSI", msi, {{"headers", {{"content-type", "application/x-msi"}}}}),
                 sha256_hex(msi));
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, Json((packages() / ("patch_" + sha256_hex(msi).substr(0, 16) + ".msi")).string()));
    EXPECT_EQ(mode_of(a.value.get<std::string>()), 0600u);
    EXPECT_EQ(progress().back().received, msi.size());  // with a declared length: up to the last percent
    EXPECT_EQ(progress().back().total, msi.size());
}

TEST_F(UpdateDownloadTest, RefusalsNameTheirCauseLeaveNoPartialFileAndKeepTheOlderPackage) {
    const std::string body = "package-v2";
    const std::string digest = sha256_hex(body);
    // Well-formed but never matching: 64 zeros.
    const std::string wrong(64, '0');
    // Older packages exist under both the right digest's name and the wrong one's, so a refusal
    // that touched either would show.
    const fs::path older = packages() / ("patch_" + digest.substr(0, 16) + ".exe");
    const fs::path older_wrong = packages() / ("patch_" + wrong.substr(0, 16) + ".exe");
    const std::string a = std::string(kBaseUrl) + "/p/a.exe";
    struct Case {
        const char* name;
        Json actions;  // at /p/a.exe
        std::string sha256;
        std::string error;  // the whole text, or its start when `prefix`
        bool prefix = false;
        // The default cap, 500 × 1024 × 1024 bytes, applies to cases that do not lower it.
        std::uint64_t cap = 524'288'000;
    };
    const auto redirect = [](int status, const std::string& to) {
        return Json{{"status", status}, {"headers", {{"location", to}}}};
    };
    // "package-v2" is 10 bytes. Against a cap of 9, the size known up front is refused. Repeated
    // 100 times without a length, it reaches 1000 bytes and is caught while streaming. A redirect
    // off the host, to http or to a port is not followed and is reported as its own status, and so
    // is a fifth redirect.
    const Case cases[] = {
        {"not found", Json::array({{{"status", 404}, {"body", "no such package"}}}), digest,
         "下载失败，HTTP状态: 404 Not Found"},
        {"status without a phrase", Json::array({{{"status", 599}, {"body", "?"}}}), digest,
         "下载失败，HTTP状态: 599 <unknown status code>"},
        {"empty body", Json::array({{{"body", ""}}}), digest, "下载的补丁文件为空"},
        {"digest differs", Json::array({{{"body", body}}}), wrong,
         "SHA256校验失败: 期望 " + wrong + ", 实际 " + digest},
        {"declared over the cap", Json::array({{{"body", body}, {"length", 524'288'001}}}), digest,
         "补丁文件过大（524288001 字节，上限 524288000 字节）"},
        {"declared over a lowered cap", Json::array({{{"body", body}}}), digest,
         "补丁文件过大（10 字节，上限 9 字节）", false, 9},
        {"streamed over a lowered cap", Json::array({{{"body", body}, {"repeat", 100}, {"chunked", true}}}),
         digest, "补丁文件超过大小上限（500 字节）", false, 500},
        {"a false length, longer than the body", Json::array({{{"body", body}, {"length", 100}}}), digest,
         "读取数据失败: ", true},
        {"connection dropped", Json::array({{{"drop", true}}}), digest, "下载失败: ", true},
        {"redirect to another host", Json::array({redirect(302, "https://other.plenora.test/p/a.exe")}),
         digest, "下载失败，HTTP状态: 302 Found"},
        {"redirect to http", Json::array({redirect(301, "http://api.plenora.test/p/a.exe")}), digest,
         "下载失败，HTTP状态: 301 Moved Permanently"},
        {"redirect to a port", Json::array({redirect(307, "https://api.plenora.test:8443/p/a.exe")}), digest,
         "下载失败，HTTP状态: 307 Temporary Redirect"},
        {"five redirects",
         Json::array({redirect(302, "/p/a.exe"), redirect(302, "/p/a.exe"), redirect(302, "/p/a.exe"),
                      redirect(302, "/p/a.exe"), redirect(308, "/p/a.exe")}),
         digest, "下载失败，HTTP状态: 308 Permanent Redirect"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty request log and fresh scripts.
        fake().reset();
        fake().script("/p/a.exe", c.actions);
        updates().settings.max_package_bytes = c.cap;
        // Rewritten each round, so a case that changed an older file cannot hide behind an earlier
        // one.
        put(older, "older");
        put(older_wrong, "older");
        Answer r = download(a, c.sha256);
        ASSERT_FALSE(r.ok);
        if (c.prefix) {
            EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << r.error;
        } else {
            EXPECT_EQ(r.error, c.error);
        }
        // The all-zero name sorts first because 0 is the lowest hex digit.
        EXPECT_EQ(files_in(packages()), (std::vector<std::string>{older_wrong.filename().string(),
                                                                  older.filename().string()}));  // sorted
        EXPECT_EQ(slurp(older), "older");
        EXPECT_EQ(slurp(older_wrong), "older");
    }

    // Four redirects are followed; a length of exactly the cap is accepted.
    fake().reset();
    // One redirect of each followed kind, then the body: four hops, all followed.
    fake().script("/p/a.exe", Json::array({redirect(302, "/p/a.exe"),
                                           redirect(303, "/p/a.exe"),
                                           redirect(307, "/p/a.exe"),
                                           redirect(308, "/p/a.exe"),
                                           {{"body", body}}}));
    // The body is 10 bytes and the cap is 10, so a size equal to the cap passes.
    updates().settings.max_package_bytes = body.size();
    Answer ok = download(a, digest);
    ASSERT_TRUE(ok.ok) << ok.error;
    // The older package under this digest's name is replaced by the verified body.
    EXPECT_EQ(slurp(older), body);
}

TEST_F(UpdateDownloadTest, BadDigestsAndAddressesAreRefusedBeforeAnyRequest) {
    // Well-formed: 64 lowercase hex digits.
    const std::string digest(64, 'a');
    struct Case {
        std::string url, sha256, error;
    };
    // A digest that is empty, or 64 characters with one non-hex character, is refused the same
    // way. Each address case breaks one rule of scheme, host, port, credentials or suffix.
    const Case cases[] = {
        {std::string(kBaseUrl) + "/a.exe", "", "SHA256 校验值必须为 64 位十六进制字符串"},
        {std::string(kBaseUrl) + "/a.exe", std::string(63, 'a') + "g",
         "SHA256 校验值必须为 64 位十六进制字符串"},
        {"http://api.plenora.test/a.exe", digest, "补丁下载地址必须为 HTTPS 协议"},
        {"https://other.plenora.test/a.exe", digest, "补丁下载地址主机不在白名单（仅允许 api.plenora.test）"},
        {"https://api.plenora.test:8443/a.exe", digest, "补丁下载地址不得指定端口"},
        {"https://u:p@api.plenora.test/a.exe", digest, "补丁下载地址不得包含用户名/密码"},
        {"https://api.plenora.test/a.zip", digest, "补丁下载地址必须以 .exe 或 .msi 结尾，拒绝其他扩展名"},
    };
    for (const auto& c : cases) {
        Answer r = download(c.url, c.sha256);
        EXPECT_EQ(r.error, c.error) << c.url;
    }
    // Every case was refused before reaching the service.
    EXPECT_TRUE(fake().requests().empty());
}

TEST_F(UpdateDownloadTest, StaleLeftoversGoBeforeADownloadAndAPlantedPartialFileIsNeverWrittenThrough) {
    const std::string body = "package-v2";
    const std::string digest = sha256_hex(body);
    // The download writes here first and keeps the result under the final name only after
    // verification.
    const fs::path part = packages() / ("patch_" + digest.substr(0, 16) + ".exe.part");
    // Names of the form patch_, 16 hex digits in either case, then .exe or .msi with an optional
    // .part, are candidates for removal. Two hours old goes; ten minutes stays.
    const std::vector<std::pair<std::string, std::chrono::seconds>> files = {
        {"patch_0123456789abcdef.msi.part", std::chrono::hours(2)},  // stale: goes
        {"patch_0123456789ABCDEF.exe", std::chrono::hours(2)},       // stale: goes
        {"patch_0123456789abcdef.msi", std::chrono::minutes(10)},    // recent: stays
        {"patch_0123456789abcde.exe", std::chrono::hours(2)},        // 15 digits: not ours
        {"patch_0123456789abcdef.zip", std::chrono::hours(2)},       // not ours
    };
    for (const auto& [name, old] : files) {
        put(packages() / name, "x");
        age(packages() / name, old);
    }
    // A directory is left alone even when its name and age match.
    fs::create_directories(packages() / "patch_1123456789abcdef.exe");  // a folder stays
    age(packages() / "patch_1123456789abcdef.exe", std::chrono::hours(2));
    const fs::path victim = root() / "victim";
    put(victim, "the user's file");
    fs::create_symlink(victim,
                       packages() / "patch_2123456789abcdef.exe");  // a link stays, and so does its target
    age(packages() / "patch_2123456789abcdef.exe", std::chrono::hours(2));
    // A hard link to the user's file sits where the partial file goes. Writing into it would
    // change the victim.
    fs::create_hard_link(victim, part);  // planted where the partial file goes

    Answer a = download(serve("/p/a.exe", body), digest);
    ASSERT_TRUE(a.ok) << a.error;
    // The stale .msi.part and the capitalised .exe are gone, the hard link at the partial path is
    // gone too, and the new package is present.
    EXPECT_EQ(
        files_in(packages()),
        (std::vector<std::string>{"patch_0123456789abcde.exe", "patch_0123456789abcdef.msi",
                                  "patch_0123456789abcdef.zip", "patch_1123456789abcdef.exe",
                                  "patch_2123456789abcdef.exe", "patch_" + digest.substr(0, 16) + ".exe"}));
    EXPECT_EQ(slurp(victim), "the user's file");

    // A symlink planted at the partial path is tested next.
    fs::create_symlink(victim, part);  // a link planted there is not followed either
    a = download(serve("/p/a.exe", body), digest);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(slurp(victim), "the user's file");
    // symlink_status looks at the link itself, so this shows the planted link was removed rather
    // than written through.
    EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
}

}  // namespace
}  // namespace cloudtest
