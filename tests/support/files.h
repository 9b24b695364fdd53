#pragma once
// Small file reads the tests of every tier share: a file's bytes, a folder's names.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace support {

// The whole file, bytes as they are; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a folder.
inline std::set<std::string> listing(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename());
    return names;
}

}  // namespace support
