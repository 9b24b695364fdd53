#pragma once
// Small file reads the tests of every tier share: a file's bytes, a folder's names.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace support {

// The whole file, bytes as they are; empty when it cannot be read. A read that fails midway ends it with
// what was read (a file in /proc of a process that ends meanwhile fails so: the stream throws then).
inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();  // catches what the read throws
    return out.str();
}

// The names in a folder.
inline std::set<std::string> listing(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename());
    return names;
}

}  // namespace support
