// The auto-update switch in zvn_auto_update.json: how a file reads, the commands that show and set it,
// and the one-time move of the file an earlier release kept in the temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/host.h"
#include "support/temp_dir.h"
#include "temp_root.h"
#include "update/config.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& p, const std::string& text,
         fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    fs::permissions(p, perms);
}

class AutoUpdateConfig : public ::testing::Test {
protected:
    AutoUpdateConfig() : temp_env_("TMPDIR", (root_.path() / "tmp").string()) {
        fs::create_directories(root_.path() / "tmp");
    }

    host::CommandResult get() {
        return update::get_auto_update_config(host::Call{host_, "get_auto_update_config", {}, "main"});
    }
    host::CommandResult set(bool on) {
        return update::set_auto_update_config(
            host::Call{host_, "set_auto_update_config", {{"enabled", on}}, "main"});
    }
    fs::path file() const { return root_.path() / "config" / update::kAutoUpdateFile; }
    // Where an earlier release kept it: the private temporary folder of this user.
    fs::path old_file() const {
        return root_.path() / "tmp" / ("plenora-" + std::to_string(::geteuid())) / update::kAutoUpdateFile;
    }

    test::TempRoot root_;
    support::ScopedEnv temp_env_;
    rt::Runtime runtime_{1, 1};
    host::Host host_{runtime_, host::Folders::inside(root_.path())};
};

TEST_F(AutoUpdateConfig, ReadsOnOnlyForTrueOrTheExactStringsTrueAndOne) {
    struct Case {
        const char* text;
        bool on;
    };
    const Case cases[] = {
        {R"({"enabled":true})", true},
        {R"({"enabled":"true"})", true},
        {R"({"enabled":"1"})", true},
        {R"({ "other": [1], "enabled" : true } )", true},
        {R"({"enabled":false})", false},
        {R"({"enabled":1})", false},
        {R"({"enabled":"True"})", false},
        {R"({"enabled":" true"})", false},
        {R"({"enabled":"0"})", false},
        {R"({"enabled":null})", false},
        {R"({"enabled":{}})", false},
        {R"([true])", false},
        {R"({})", false},
        {R"({"enabled":true}x)", false},            // a stray character after the object
        {"\xEF\xBB\xBF{\"enabled\":true}", false},  // a byte-order mark
        {"", false},
        {"\xff{\"enabled\":true}", false},  // not UTF-8
    };
    for (const auto& c : cases) {
        put(file(), c.text);
        auto r = get();
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.value(), host::Json(c.on)) << c.text;
    }
    fs::remove(file());
    EXPECT_EQ(get().value(), host::Json(false));  // no file
    // Group-writable (an editor under umask 002) in the program's own 0700 folder: read, and given this
    // user's mode with the next write.
    ASSERT_TRUE(set(false).ok());
    put(file(), R"({"enabled":true})",
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write);
    EXPECT_EQ(get().value(), host::Json(true));
    ASSERT_TRUE(set(true).ok());
    EXPECT_EQ(fs::status(file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // Where another account could have written it, it is not trusted.
    fs::permissions(file(), fs::perms::group_write, fs::perm_options::add);
    fs::permissions(file().parent_path(), fs::perms::group_exec, fs::perm_options::add);
    EXPECT_EQ(get().value(), host::Json(false));
    fs::permissions(file().parent_path(), fs::perms::group_exec, fs::perm_options::remove);
    // Far too large, or nested far too deep, for the switch: off.
    put(file(), R"({"enabled":true})" + std::string(host::kMaxSettingsFileBytes, ' '));
    EXPECT_EQ(get().value(), host::Json(false));
    put(file(), R"({"enabled":true,"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}");
    EXPECT_EQ(get().value(), host::Json(false));
}

TEST_F(AutoUpdateConfig, SetWritesTheWholeFileMakingTheFolderAndLeavesNoTemporaryFile) {
    ASSERT_FALSE(fs::exists(root_.path() / "config"));
    ASSERT_TRUE(set(true).ok());
    EXPECT_EQ(slurp(file()), R"({"enabled":true})");
    EXPECT_FALSE(fs::exists(file().string() + ".tmp"));
    EXPECT_EQ(get().value(), host::Json(true));
    ASSERT_TRUE(set(false).ok());
    EXPECT_EQ(slurp(file()), R"({"enabled":false})");

    // The configuration folder cannot be made: a file stands in its place.
    fs::remove_all(root_.path() / "config");
    put(root_.path() / "config", "");
    auto r = set(true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("创建配置目录失败: ", 0), 0u) << r.error();

    // Without a configuration folder both commands fail with the folder's text.
    host::Folders none = host::Folders::inside(root_.path());
    none.config = shell::fail(std::string("no HOME"));
    host::Host homeless(runtime_, none);
    auto g = update::get_auto_update_config(host::Call{homeless, "get_auto_update_config", {}, "main"});
    EXPECT_EQ(g.error(), "获取配置目录失败: no HOME");
}

TEST_F(AutoUpdateConfig, TheOldFileMovesOnceWhenItsValueIsABooleanOrAString) {
    // Read: the old value is carried over and the old file goes.
    put(old_file(), R"({"enabled":"true"})");
    EXPECT_EQ(get().value(), host::Json(true));
    EXPECT_EQ(slurp(file()), R"({"enabled":true})");
    EXPECT_FALSE(fs::exists(old_file()));

    // Set: the migration runs first, then the requested value wins; the old file goes all the same.
    fs::remove(file());
    put(old_file(), R"({"enabled":"true"})");
    ASSERT_TRUE(set(false).ok());
    EXPECT_EQ(slurp(file()), R"({"enabled":false})");
    EXPECT_FALSE(fs::exists(old_file()));

    // A number is never migrated: the old file stays and the switch reads off.
    fs::remove(file());
    put(old_file(), R"({"enabled":1})");
    EXPECT_EQ(get().value(), host::Json(false));
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(fs::exists(old_file()));

    // Once a new file exists, the old one no longer counts.
    put(file(), R"({"enabled":false})");
    put(old_file(), R"({"enabled":true})");
    EXPECT_EQ(get().value(), host::Json(false));
    EXPECT_TRUE(fs::exists(old_file()));

    // A folder in the new file's place: nothing moves and the switch reads off.
    fs::remove(file());
    fs::create_directories(file());
    EXPECT_EQ(get().value(), host::Json(false));
    EXPECT_TRUE(fs::exists(old_file()));
}

TEST_F(AutoUpdateConfig, AnOldFileOfAnotherAccountOrALinkIsLeftAlone) {
    const fs::path elsewhere = root_.path() / "elsewhere.json";
    put(elsewhere, R"({"enabled":true})");
    put(old_file(), "");
    fs::remove(old_file());
    fs::create_symlink(elsewhere, old_file());
    EXPECT_EQ(get().value(), host::Json(false));
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(fs::is_symlink(old_file()));

    fs::remove(old_file());
    put(old_file(), R"({"enabled":true})");
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another account needs root";
    ASSERT_EQ(::chown(old_file().c_str(), 65534, 65534), 0);
    EXPECT_EQ(get().value(), host::Json(false));
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(fs::exists(old_file()));
}

}  // namespace
