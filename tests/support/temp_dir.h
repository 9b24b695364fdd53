#pragma once
// Temporary folders of the tests. Every folder of one test run lives in one root folder under the
// system's temporary folder, removed with all its content when the process that made it ends normally.
// The processes a test starts inherit the root (through PLENORA_TEST_TMP): a death test's child or a
// program that restarted itself, which end without tearing down, leave nothing behind either.
#include <string>

namespace support {

// The run's root folder (made on first use).
const std::string& temp_root();

// A new private (0700) folder inside the root, removed with its content when the object goes.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "dir");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Sets (or, with nullptr, removes) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

}  // namespace support
