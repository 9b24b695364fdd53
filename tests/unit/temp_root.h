#pragma once
// A private folder under /tmp for one test, removed with its content at the end.
#include <stdlib.h>

#include <filesystem>

namespace test {

class TempRoot {
public:
    TempRoot() {
        char tmpl[] = "/tmp/plenora-unit-test.XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempRoot() { std::filesystem::remove_all(path_); }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace test
