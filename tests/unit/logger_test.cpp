#include "host/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("plenora-logger-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        saved_data_ = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
        saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        saved_tmp_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
        fs::create_directories(root_ / "tmp");
    }
    void TearDown() override {
        restore("XDG_DATA_HOME", saved_data_);
        restore("HOME", saved_home_);
        restore("TMPDIR", saved_tmp_);
        fs::remove_all(root_);
    }
    static void restore(const char* name, const std::string& v) {
        if (v.empty()) ::unsetenv(name);
        else ::setenv(name, v.c_str(), 1);
    }
    fs::path root_;
    std::string saved_data_, saved_home_, saved_tmp_;
};

TEST_F(LoggerTest, WritesOneLinePerRecordAndDropsDebugAndTrace) {
    host::FileLogger logger;
    logger.log({host::Level::Error, "boom: 坏了"});
    logger.log({host::Level::Warn, "[警告] careful"});
    logger.log({host::Level::Info, "hello"});
    logger.log({host::Level::Debug, "noise"});
    logger.log({host::Level::Trace, "more noise"});
    EXPECT_EQ(slurp(root_ / "data/zvn-plenora/app.log"), "[ERROR] boom: 坏了\n[WARN] [警告] careful\n[INFO] hello\n");
    EXPECT_FALSE(logger.enabled(host::Level::Debug));
    EXPECT_TRUE(logger.enabled(host::Level::Info));
}

TEST_F(LoggerTest, RecreatesADeletedLogFile) {
    host::FileLogger logger;
    logger.log({host::Level::Info, "one"});
    fs::remove(root_ / "data/zvn-plenora/app.log");
    logger.log({host::Level::Info, "two"});
    EXPECT_EQ(slurp(root_ / "data/zvn-plenora/app.log"), "[INFO] two\n");
}

TEST_F(LoggerTest, FallsBackToAPrivateTempFolderWithoutADataFolder) {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    host::FileLogger logger;
    logger.log({host::Level::Info, "in temp"});
    auto dir = *logger.dir();
    EXPECT_EQ(dir.filename(), "zvn-plenora");
    EXPECT_EQ(dir.parent_path().parent_path(), root_ / "tmp");
    struct stat st {};
    ASSERT_EQ(::stat(dir.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(slurp(dir / "app.log"), "[INFO] in temp\n");
}

TEST_F(LoggerTest, AnUnwritableFolderLosesTheRecordQuietly) {
    // A file where the folder should be: the folder cannot be made and nothing is written.
    std::ofstream(root_ / "blocked") << "x";
    ::setenv("XDG_DATA_HOME", (root_ / "blocked").c_str(), 1);
    host::FileLogger logger;
    logger.log({host::Level::Error, "lost"});
    EXPECT_TRUE(fs::is_regular_file(root_ / "blocked"));
}

TEST_F(LoggerTest, FacadeHonoursTheMaximumLevel) {
    host::install_logger();
    host::set_max_level(host::Level::Warn);
    host::log_info("skipped");
    host::log_warn("kept");
    host::set_max_level(host::Level::Trace);
    host::log_debug("dropped by the logger itself");
    EXPECT_EQ(slurp(root_ / "data/zvn-plenora/app.log"), "[WARN] kept\n");
}

}  // namespace
