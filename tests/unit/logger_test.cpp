/*
 * Tests a file logger that writes one "[LEVEL] text" line per record at Info and above into
 * zvn-plenora/app.log. The logger uses the data folder from the environment, or else a private
 * per-user folder under TMPDIR, keeps its folder at 0700 and its file at 0600, and drops records
 * when it has no folder of its own. The fixture points XDG_DATA_HOME and TMPDIR into a fresh
 * temporary root and restores the environment afterwards, and each test sets up its environment
 * before building a logger.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "host/log.h"

namespace {

namespace fs = std::filesystem;

// lstat reports a symbolic link's own mode, not the mode of what it points to.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/plenora-logger-test.XXXXXX";
        root_ = ::mkdtemp(tmpl);
        // An unset variable is saved as "", and restore() treats "" as unset.
        saved_data_ = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
        // HOME is saved even though SetUp leaves it alone, because several tests unset it.
        saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        saved_tmp_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
        // The temporary-folder fallback needs TMPDIR to exist.
        fs::create_directories(root_ / "tmp");
    }
    void TearDown() override {
        restore("XDG_DATA_HOME", saved_data_);
        restore("HOME", saved_home_);
        restore("TMPDIR", saved_tmp_);
        fs::remove_all(root_);
    }
    static void restore(const char* name, const std::string& v) {
        if (v.empty())
            ::unsetenv(name);
        else
            ::setenv(name, v.c_str(), 1);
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
    // Debug and Trace records are not written, and non-ASCII text is written unchanged.
    EXPECT_EQ(slurp(root_ / "data/zvn-plenora/app.log"),
              "[ERROR] boom: 坏了\n[WARN] [警告] careful\n[INFO] hello\n");
    EXPECT_FALSE(logger.enabled(host::Level::Debug));
    EXPECT_TRUE(logger.enabled(host::Level::Info));
}

TEST_F(LoggerTest, RecreatesADeletedLogFile) {
    host::FileLogger logger;
    logger.log({host::Level::Info, "one"});
    fs::remove(root_ / "data/zvn-plenora/app.log");
    logger.log({host::Level::Info, "two"});
    // After the file is deleted, the next record goes to a newly created file, which holds only
    // that record.
    EXPECT_EQ(slurp(root_ / "data/zvn-plenora/app.log"), "[INFO] two\n");
}

TEST_F(LoggerTest, FallsBackToAPrivateTempFolderWithoutADataFolder) {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    host::FileLogger logger;
    logger.log({host::Level::Info, "in temp"});
    // dir() is optional; a folder exists here, so it is dereferenced directly.
    auto dir = *logger.dir();
    EXPECT_EQ(dir.filename(), "zvn-plenora");
    // The layout is TMPDIR/<per-user folder>/zvn-plenora, and the per-user folder is checked for
    // 0700.
    EXPECT_EQ(dir.parent_path().parent_path(), root_ / "tmp");
    struct stat st {};
    ASSERT_EQ(::stat(dir.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(slurp(dir / "app.log"), "[INFO] in temp\n");
}

TEST_F(LoggerTest, TheLogIsReadableByThisUserOnly) {
    // An earlier version made the folder 0755 and the file 0644.
    fs::create_directories(root_ / "data/zvn-plenora");
    ::chmod((root_ / "data/zvn-plenora").c_str(), 0755);
    std::ofstream(root_ / "data/zvn-plenora/app.log") << "[INFO] before\n";
    ::chmod((root_ / "data/zvn-plenora/app.log").c_str(), 0644);
    // Wider modes left on the folder and the file are narrowed on the next write, and the existing
    // content is kept with the new line appended.
    host::FileLogger logger;
    logger.log({host::Level::Info, "after"});
    EXPECT_EQ(mode_of(root_ / "data/zvn-plenora"), 0700u);
    EXPECT_EQ(mode_of(root_ / "data/zvn-plenora/app.log"), 0600u);
    EXPECT_EQ(slurp(root_ / "data/zvn-plenora/app.log"), "[INFO] before\n[INFO] after\n");

    fs::remove_all(root_ / "data");
    // When the whole tree is gone, the folder and the file are created again with the same private
    // modes.
    logger.log({host::Level::Info, "fresh"});
    EXPECT_EQ(mode_of(root_ / "data/zvn-plenora"), 0700u);
    EXPECT_EQ(mode_of(root_ / "data/zvn-plenora/app.log"), 0600u);
}

TEST_F(LoggerTest, ATempFolderThatIsNotOursIsReplacedOnceAndNeverWrittenTo) {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    // Someone else's name in the temp root: a link to a folder of theirs.
    fs::create_directories(root_ / "theirs");
    // plenora-<euid> is pre-made as a link to a folder the logger does not own, so the logger must
    // neither follow it nor write through it.
    fs::create_directory_symlink(root_ / "theirs",
                                 root_ / "tmp" / ("plenora-" + std::to_string(::geteuid())));
    host::FileLogger logger;
    for (const char* m : {"one", "two", "three"}) logger.log({host::Level::Info, m});
    host::FileLogger another;  // a second logger of the same run takes the same folder
    another.log({host::Level::Info, "four"});

    EXPECT_TRUE(fs::is_empty(root_ / "theirs"));
    std::vector<fs::path> made;
    // Links are skipped, so made counts only folders the loggers created; exactly one shows that
    // every record and both loggers share a single folder.
    for (const auto& e : fs::directory_iterator(root_ / "tmp"))
        if (!e.is_symlink()) made.push_back(e.path());
    ASSERT_EQ(made.size(), 1u);  // one folder for the run, not one per record
    EXPECT_EQ(mode_of(made[0]), 0700u);
    EXPECT_EQ(slurp(made[0] / "zvn-plenora/app.log"), "[INFO] one\n[INFO] two\n[INFO] three\n[INFO] four\n");
}

TEST_F(LoggerTest, WithNoFolderOfOurOwnTheRecordIsDroppedNotWrittenElsewhere) {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    std::ofstream(root_ / "file") << "x";
    ::setenv("TMPDIR", (root_ / "file/tmp").c_str(), 1);  // no folder can be made under a file
    host::FileLogger logger;
    EXPECT_EQ(logger.dir(), std::nullopt);
    logger.log({host::Level::Error, "lost"});
    EXPECT_EQ(slurp(root_ / "file"), "x");
}

TEST_F(LoggerTest, AnUnwritableFolderLosesTheRecordQuietly) {
    // A file where the folder should be: the folder cannot be made and nothing is written.
    std::ofstream(root_ / "blocked") << "x";
    ::setenv("XDG_DATA_HOME", (root_ / "blocked").c_str(), 1);
    host::FileLogger logger;
    logger.log({host::Level::Error, "lost"});
    // The blocking file is still a regular file, so the logger did not replace it with a folder.
    EXPECT_TRUE(fs::is_regular_file(root_ / "blocked"));
}

TEST_F(LoggerTest, FacadeHonoursTheMaximumLevel) {
    host::install_logger();
    // Warn filters the Info record at the facade; raising the level to Trace lets Debug through
    // the facade, but the logger itself still refuses it.
    host::set_max_level(host::Level::Warn);
    host::log_info("skipped");
    host::log_warn("kept");
    host::set_max_level(host::Level::Trace);
    host::log_debug("dropped by the logger itself");
    EXPECT_EQ(slurp(root_ / "data/zvn-plenora/app.log"), "[WARN] kept\n");
}

}  // namespace
