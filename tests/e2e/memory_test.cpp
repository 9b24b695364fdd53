// What the real program's host keeps in memory once its page has the library: the storage answer's text
// is let go, not kept resident (it used to stay in the storage thread's arena for the life of the
// process). Counted from outside in the host's resident private memory (its heap and anonymous
// mappings, through /proc/<pid>/pagemap and /proc/<pid>/mem), by a phrase each template holds once.
// gtest before Xlib (which session.h brings): Xlib defines macros (None, Bool) that gtest uses as names.
// clang-format off
#include <gtest/gtest.h>
#include "e2e/session.h"
// clang-format on
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace e2e;
using nlohmann::json;

// In each template's content once; as UTF-8 it is found only in a UTF-8 copy (the web engine keeps its
// texts as one or two bytes a character).
const std::string kPhrase = "只在页面里的文字";

json library(int n) {
    json out = json::array();
    for (int i = 0; i < n; ++i) {
        out.push_back({{"id", i + 1},
                       {"title", "模板 " + std::to_string(i)},
                       {"content", "第" + std::to_string(i) + "条：" + kPhrase + " " + std::string(150, 'x')},
                       {"category", ""},
                       {"count", 0},
                       {"createdAt", 1700000000000},
                       {"updatedAt", 1700000000000}});
    }
    return out;
}

// The readable private mappings of the process (heap, anonymous memory) that have resident pages.
std::vector<std::pair<std::uint64_t, std::uint64_t>> private_regions(pid_t pid) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> regions;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line;
    bool current = false;
    std::uint64_t start = 0, end = 0;
    while (std::getline(smaps, line)) {
        std::istringstream in(line);
        std::string first, perms, offset, dev, inode, path;
        in >> first;
        if (first.find('-') != std::string::npos && first.back() != ':') {
            in >> perms >> offset >> dev >> inode >> path;
            current = perms[0] == 'r' && (path.empty() || path == "[heap]");
            start = std::stoull(first.substr(0, first.find('-')), nullptr, 16);
            end = std::stoull(first.substr(first.find('-') + 1), nullptr, 16);
        } else if (first == "Rss:" && current) {
            std::uint64_t kib = 0;
            in >> kib;
            if (kib) regions.emplace_back(start, end);
        }
    }
    return regions;
}

std::size_t count_in(const std::string& data, const std::string& text) {
    std::size_t n = 0;
    for (auto at = data.find(text); at != std::string::npos; at = data.find(text, at + text.size())) ++n;
    return n;
}

// How often `text` occurs in the resident pages of the process's private memory; -1 when it cannot be
// read.
long resident_copies(pid_t pid, const std::string& text) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const int mem = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    const int map = ::open((proc + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0 || map < 0) {
        if (mem >= 0) ::close(mem);
        if (map >= 0) ::close(map);
        return -1;
    }
    long count = 0;
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    for (const auto& [start, end] : private_regions(pid)) {
        std::vector<std::uint64_t> entries((end - start) / page);
        const auto want = static_cast<ssize_t>(entries.size() * sizeof(std::uint64_t));
        if (::pread(map, entries.data(), want, static_cast<off_t>(start / page * 8)) != want) continue;
        // Runs of resident pages, read whole (a copy may cross a page boundary).
        for (std::size_t i = 0; i < entries.size();) {
            if (!(entries[i] >> 63)) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < entries.size() && entries[j] >> 63) ++j;
            std::string data((j - i) * page, '\0');
            const auto got = ::pread(mem, data.data(), data.size(), static_cast<off_t>(start + i * page));
            if (got > 0)
                count += static_cast<long>(count_in(data.substr(0, static_cast<std::size_t>(got)), text));
            i = j;
        }
    }
    ::close(mem);
    ::close(map);
    return count;
}

TEST(HostMemory, TheLibrarysTextIsLetGoOnceThePageHasIt) {
    // 13.6 MiB of records: the store's page cache (2 MiB at most) can hold a small share of them.
    constexpr int kTemplates = 50'000;
    Profile profile;
    ASSERT_TRUE(write_storage(profile.path(),
                              {{"plenoras-v1", library(kTemplates).dump()}, {"pn-presets-seeded", "1"}}));
    Session s(profile.path());
    await_window(s, kLightPage);
    if (HasFatalFailure()) return;
    await_element(s, kFirstRow);
    if (HasFatalFailure()) return;
    long copies = -1;
    const bool let_go = pump_until(
        [&] {
            copies = resident_copies(s.app.pid(), kPhrase);
            return copies >= 0 && copies < kTemplates / 4;
        },
        60s);
    ASSERT_GE(copies, 0) << "the host's memory cannot be read";
    EXPECT_TRUE(let_go) << copies << " of " << kTemplates << " templates' texts still in the host's memory";
}

}  // namespace
