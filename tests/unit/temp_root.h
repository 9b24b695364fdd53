#pragma once
// A private folder for one unit test as a filesystem path, removed with its content at the end.
#include <filesystem>

#include "support/temp_dir.h"

namespace test {

class TempRoot {
public:
    const std::filesystem::path& path() const { return path_; }

private:
    support::TempDir dir_{"unit"};
    std::filesystem::path path_{dir_.path()};
};

}  // namespace test
