// The tests' own temporary folders: whatever a test process starts (a death test's child, a program that
// restarts itself) makes its folders inside the run's root, which the process that made the root removes
// when it ends; a child that ends without tearing down leaves nothing behind in the system's folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/files.h"
#include "support/temp_dir.h"

namespace {

void make_a_folder_and_vanish(const std::string& report) {
    support::TempDir dir("child");
    std::ofstream(report) << dir.path();
    _exit(0);  // no destructor runs: the folder stays until the root goes
}

TEST(TestFolders, AChildProcessMakesItsFoldersInsideTheRunsRoot) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this body again in a new process; the root is the one thing both share.
    const std::string report = support::temp_root() + "/child-report";
    EXPECT_EXIT(make_a_folder_and_vanish(report), testing::ExitedWithCode(0), "");
    std::ifstream in(report);
    const std::string child(std::istreambuf_iterator<char>(in), {});
    ASSERT_FALSE(child.empty());
    EXPECT_TRUE(child.starts_with(support::temp_root() + "/child.")) << child;
    EXPECT_TRUE(std::filesystem::is_directory(child));
    EXPECT_EQ(std::getenv("PLENORA_TEST_TMP"), support::temp_root());
}

}  // namespace

// A file in /proc of a process that ends while it is read fails the read: the process helpers read such
// files. Reading /proc/self/mem from its start fails the same way, at once.
TEST(TestFiles, AReadThatFailsEndsTheFileWithoutThrowing) {
    std::string text = "unset";
    EXPECT_NO_THROW(text = support::slurp("/proc/self/mem"));
    EXPECT_EQ(text, "");
    EXPECT_EQ(support::slurp("/no/such/file"), "");
    EXPECT_NE(support::slurp("/proc/self/stat").find(std::to_string(getpid())), std::string::npos);
}
