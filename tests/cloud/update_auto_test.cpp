// The automatic update against the loopback service: the patch record decides (type, minimum version),
// the package is downloaded, verified and installed, and the exit is requested; the start-up task reads
// the switch first and reports only through the log.
#include <gtest/gtest.h>

#include "host/log.h"
#include "support/pump.h"
#include "update/auto_update.h"
#include "update_fixture.h"

namespace cloudtest {
namespace {

// Adds two helpers to the update fixture: one scripts the patch endpoint's answer, the other
// builds a patch record whose remaining fields stay fixed.
class AutoUpdateTest : public UpdateTest {
protected:
    // Scripts one answer at /v1/patches/latest whose body puts code 0 beside the given record
    // under data.
    void announce(Json patch) {
        fake().script("/v1/patches/latest", Json::array({{{"body", {{"code", 0}, {"data", patch}}}}}));
    }
    // The announced version is 1.4.1 and the size is 10. The url and sha256 default to empty, so a
    // record that passes the type and minimum-version checks still fails once the download starts.
    static Json patch(const std::string& type, const std::string& min_version, const std::string& url = "",
                      const std::string& sha256 = "") {
        return {
            {"hasUpdate", true}, {"version", "1.4.1"},       {"type", type}, {"url", url}, {"sha256", sha256},
            {"size", 10},        {"minVersion", min_version}};
    }
};

TEST_F(AutoUpdateTest, TheRecordsTypeAndMinimumVersionDecideWhetherItMayInstall) {
    // Without a patch nothing else of the record is looked at.
    announce({{"hasUpdate", false}, {"type", "hotfix"}, {"minVersion", "latest"}, {"url", "ftp://x"}});
    Answer a = call("auto_update");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, Json("无可用补丁"));

    // This download error shows that a run got past the type and minimum-version checks. Each
    // case's record carries an empty sha256, so the download refuses it before sending any
    // request.
    const std::string digest_refused =
        "SHA256 校验值必须为 64 位十六进制字符串";  // the run got to the download
    struct Case {
        std::string type, min_version, error;
    };
    // The type is matched ignoring case and surrounding blanks, and any minimum of 1.4.0 or below
    // passes, even with a leading v or only two parts. An unknown or empty type is refused, and so
    // is an empty, wordy or higher minimum. The minimum's blanks are kept in the message.
    const Case cases[] = {
        {" FULL ", "1.4.0", digest_refused},
        {"incremental", "1.3", digest_refused},
        {"patch", "v1.0.0", digest_refused},
        {"hotfix", "1.0", "补丁类型不受支持: hotfix"},
        {"", "1.0", "补丁类型不受支持: "},
        {"patch", "1.4.1", "当前版本 1.4.0 低于补丁最低要求 1.4.1，拒绝自动安装"},
        {"patch", "", "当前版本 1.4.0 低于补丁最低要求 ，拒绝自动安装"},
        {"patch", " latest ", "当前版本 1.4.0 低于补丁最低要求  latest ，拒绝自动安装"},
    };
    for (const auto& c : cases) {
        announce(patch(c.type, c.min_version, std::string(kBaseUrl) + "/p/a.exe"));
        EXPECT_EQ(call("auto_update").error, c.error) << "'" << c.type << "' '" << c.min_version << "'";
    }

    // A failed check is reported with the status, its reason phrase and the message field of the
    // body.
    fake().script("/v1/patches/latest", Json::array({{{"status", 404}, {"body", {{"message", "gone"}}}}}));
    EXPECT_EQ(call("auto_update").error, "检查补丁失败: HTTP 404 Not Found: gone");
    // No refusal requested the exit.
    EXPECT_EQ(exits(), 0);
}

TEST_F(AutoUpdateTest, APatchThatMayBeInstalledIsDownloadedInstalledAndTheExitRequested) {
    const fs::path marker = root() / "installed";
    // The package is a shell script whose only effect is to create the marker, so the marker's
    // presence shows that the installer ran.
    const std::string script = "#!/bin/sh\ntouch '" + marker.string() + "'\n";
    updates().settings.installer_watch = std::chrono::seconds(60);
    // The minimum equals the current version 1.4.0 and is accepted. The digest is that of the
    // exact bytes served.
    announce(patch("patch", "1.4.0", serve("/p/a.exe", script), sha256_hex(script)));
    Answer a = call("auto_update");  // the switch is off: the command runs all the same
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, Json("补丁已应用"));
    EXPECT_TRUE(fs::exists(marker));
    // A successful install requests the exit exactly once.
    EXPECT_EQ(exits(), 1);
}

TEST_F(AutoUpdateTest, TheStartUpTaskRunsOnlyWithTheSwitchOnAndWritesItsOutcomeToTheLog) {
    const fs::path data_home = root() / "data-home";
    // Set before the logger is installed, because the log path checked below lies under this
    // directory.
    support::ScopedEnv data_env("XDG_DATA_HOME", data_home.string());
    host::install_logger();
    host::set_max_level(host::Level::Info);
    const fs::path log = data_home / "zvn-plenora/app.log";
    updates().settings.auto_update_delay = std::chrono::milliseconds(0);

    // Without the switch file, no request is made and nothing is logged.
    run(update::auto_update_task(host()));  // no file: off
    EXPECT_TRUE(fake().requests().empty());
    EXPECT_EQ(slurp(log), "");

    put(root() / "config/zvn_auto_update.json", R"({"enabled":true})",
        fs::perms::owner_read | fs::perms::owner_write);
    announce({{"hasUpdate", false}});
    run(update::auto_update_task(host()));
    // The only request is the patch check, since no patch is announced.
    EXPECT_EQ(fake().requests().size(), 1u);
    EXPECT_EQ(slurp(log), "[INFO] [auto-update] 无可用补丁\n");

    // A refused record is logged as a warning carrying the command's error text. The earlier line
    // stays in the log.
    announce(patch("hotfix", "1.0"));
    run(update::auto_update_task(host()));
    EXPECT_EQ(slurp(log),
              "[INFO] [auto-update] 无可用补丁\n[WARN] [auto-update] 自动更新失败（忽略）: 补丁类型不受支持: "
              "hotfix\n");
}

}  // namespace
}  // namespace cloudtest
