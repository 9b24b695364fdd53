// The WebDAV password in a real Secret Service (gnome-keyring on the test process's private bus).
#include "webdav/credential.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "keyring.h"
#include "support/process.h"

namespace davtest {
namespace {

class WebdavPassword : public WebdavTest {
protected:
    WebdavPassword() { keyring(); }
    support::PageAnswer save(const std::string& password) {
        return call("save_webdav_password", {{"password", password}});
    }
    support::PageAnswer get() { return call("get_webdav_password"); }
    support::PageAnswer remove() { return call("delete_webdav_password"); }
};

std::string repeat(const std::string& unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
}

TEST_F(WebdavPassword, SavedReadReplacedAndDeleted) {
    // Nothing stored yet: no password, and deleting it is done.
    EXPECT_TRUE(remove().ok);
    auto r = get();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.value.is_null());

    ASSERT_TRUE(save("first").ok);
    ASSERT_TRUE(save(" second, kept as typed ").ok);
    EXPECT_EQ(get().value, " second, kept as typed ");
    // The store's own tool finds it under the application's service and user.
    auto lookup =
        support::run({"secret-tool", "lookup", "service", "com.zorvane.template", "username", "webdav"});
    EXPECT_EQ(lookup.out, " second, kept as typed ");

    EXPECT_TRUE(remove().ok);
    EXPECT_TRUE(get().value.is_null());
    EXPECT_TRUE(remove().ok);

    // An empty password is a password.
    ASSERT_TRUE(save("").ok);
    EXPECT_EQ(get().value, "");
    EXPECT_TRUE(remove().ok);
}

TEST_F(WebdavPassword, LongAndNonBmpPasswordsUpToTheStoresLimit) {
    const struct {
        std::string password;
        bool kept;
    } cases[] = {
        {repeat("p", 1280), true},  {repeat("😀", 640), true},  // two UTF-16 code units each
        {repeat("密", 1280), true},                            // one each, three bytes of UTF-8
        {repeat("p", 1281), false}, {repeat("😀", 640) + "p", false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(save("before").ok);
        auto r = save(c.password);
        if (c.kept) {
            EXPECT_TRUE(r.ok) << r.error;
            EXPECT_EQ(get().value, c.password);
        } else {
            EXPECT_EQ(r.error,
                      "保存 WebDAV 密码到系统凭据库失败: the password is longer than 1280 UTF-16 code units");
            EXPECT_EQ(get().value, "before");
        }
    }
}

TEST(WebdavPasswordStore, WithoutASecretServiceTheStoreCannotBeOpened) {
    // A child on a bus where no Secret Service runs (this process's bus may already have one).
    support::TempDir dir("nobus");
    const std::string address = "unix:path=" + dir.path() + "/bus";
    support::Process bus({"dbus-daemon", "--config-file=" PLENORA_TEST_BUS_CONFIG, "--nofork", "--nopidfile",
                          "--address=" + address});
    ASSERT_TRUE(support::pump_until([&] { return std::filesystem::exists(dir.path() + "/bus"); }));
    support::Process probe({PLENORA_CREDENTIAL_PROBE},
                           {.env = {"DBUS_SESSION_BUS_ADDRESS=" + address}, .capture_output = true});
    ASSERT_EQ(probe.wait_exit(), 0);
    const auto out = Json::parse(probe.output());
    for (const char* op : {"save", "get", "delete"}) {
        EXPECT_EQ(out[op].get<std::string>().rfind("打开系统凭据库失败: ", 0), 0u) << op << ": " << out[op];
    }
}

}  // namespace
}  // namespace davtest
