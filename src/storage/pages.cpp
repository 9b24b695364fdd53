#include "storage/pages.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

namespace storage::pages {
namespace {

namespace fs = std::filesystem;

// SQLite's page size when the file no longer says (ours are always made with it).
constexpr std::uint32_t kDefaultPageSize = 4096;
constexpr std::size_t kLogHeader = 32;
constexpr std::size_t kFrameHeader = 24;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const unsigned char* bytes(const std::string& s, std::size_t at = 0) {
    return reinterpret_cast<const unsigned char*>(s.data()) + at;
}

bool valid_page_size(std::uint32_t n) { return n >= 512 && n <= 65536 && (n & (n - 1)) == 0; }

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The log's running checksum over n bytes (a multiple of 8), words in the order its magic says.
void log_checksum(bool big_endian, const unsigned char* p, std::size_t n, std::uint32_t& s0,
                  std::uint32_t& s1) {
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        std::uint32_t x0 = big_endian ? be32(p + i) : le32(p + i);
        std::uint32_t x1 = big_endian ? be32(p + i + 4) : le32(p + i + 4);
        s0 += x0 + s1;
        s1 += x1 + s0;
    }
}

// The page size the file's header gives, when the header is intact.
std::optional<std::uint32_t> header_page_size(const std::string& file) {
    if (file.size() < 100 || std::memcmp(file.data(), "SQLite format 3", 16) != 0) return std::nullopt;
    std::uint32_t size = be16(bytes(file, 16));
    if (size == 1) size = 65536;
    if (!valid_page_size(size)) return std::nullopt;
    return size;
}

}  // namespace

std::uint32_t be16(const unsigned char* p) { return static_cast<std::uint32_t>(p[0]) << 8 | p[1]; }

std::uint32_t be32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

std::size_t varint(const unsigned char* p, const unsigned char* end, std::uint64_t& out) {
    out = 0;
    for (std::size_t i = 0; i < 9; ++i) {
        if (p + i >= end) return 0;
        if (i == 8) {
            out = out << 8 | p[i];
            return 9;
        }
        out = out << 7 | (p[i] & 0x7f);
        if ((p[i] & 0x80) == 0) return i + 1;
    }
    return 0;
}

PageFile::PageFile(const fs::path& file) : file_(slurp(file)) {
    const auto from_header = header_page_size(file_);
    if (from_header) {
        page_size_ = *from_header;
        usable_ = page_size_ - static_cast<unsigned char>(file_[20]);
        if (usable_ < 480) usable_ = page_size_;
    }
    read_log(file.string() + "-wal");
    if (!from_header && frames_.empty()) page_size_ = usable_ = kDefaultPageSize;
    last_page_ = std::max<std::uint32_t>(last_page_, static_cast<std::uint32_t>(file_.size() / page_size_));
    read_free_list();
}

// Frames count from a valid header on, while their salts and checksums hold (as SQLite reads them); only
// frames up to the last commit frame are the log's content.
void PageFile::read_log(const fs::path& path) {
    std::string log = slurp(path);
    if (log.size() < kLogHeader) return;
    const unsigned char* h = bytes(log);
    const std::uint32_t magic = be32(h);
    if (magic != 0x377f0682 && magic != 0x377f0683) return;
    const bool big_endian = magic & 1;
    const std::uint32_t size = be32(h + 8);
    if (!valid_page_size(size)) return;
    if (!file_.empty() && header_page_size(file_) && size != page_size_) return;
    std::uint32_t s0 = 0, s1 = 0;
    log_checksum(big_endian, h, 24, s0, s1);
    if (s0 != be32(h + 24) || s1 != be32(h + 28)) return;

    decltype(frames_) committed;
    decltype(frames_) uncommitted;
    std::uint32_t db_pages = 0;
    std::uint32_t frame = 0;
    for (std::size_t at = kLogHeader; at + kFrameHeader + size <= log.size(); at += kFrameHeader + size) {
        const unsigned char* f = bytes(log, at);
        if (std::memcmp(f + 8, h + 16, 8) != 0) break;  // salts of another generation of the log
        log_checksum(big_endian, f, 8, s0, s1);
        log_checksum(big_endian, f + kFrameHeader, size, s0, s1);
        if (s0 != be32(f + 16) || s1 != be32(f + 20)) break;
        const std::uint32_t number = be32(f);
        if (number == 0) break;
        uncommitted[number] = {at + kFrameHeader, ++frame};
        if (const std::uint32_t commit = be32(f + 4); commit != 0) {
            for (auto& [n, where] : uncommitted) committed[n] = where;
            uncommitted.clear();
            db_pages = commit;
        }
    }
    if (committed.empty()) return;
    page_size_ = size;
    if (!header_page_size(file_)) usable_ = size;
    log_ = std::move(log);
    frames_ = std::move(committed);
    for (const auto& [n, where] : frames_) last_page_ = std::max(last_page_, n);
    last_page_ = std::max(last_page_, db_pages);
}

// The list of free pages: trunk pages from the header on, each naming the next trunk and its leaves.
void PageFile::read_free_list() {
    std::string_view first = page(1);
    if (first.size() < 100 || std::memcmp(first.data(), "SQLite format 3", 16) != 0) return;
    const auto* h = reinterpret_cast<const unsigned char*>(first.data());
    std::uint32_t trunk = be32(h + 32);
    const std::uint32_t per_trunk = usable_ / 4 - 2;
    while (trunk != 0 && trunk <= last_page_ && free_.insert(trunk).second) {
        std::string_view p = page(trunk);
        if (p.empty()) return;
        const auto* t = reinterpret_cast<const unsigned char*>(p.data());
        const std::uint32_t leaves = be32(t + 4);
        if (leaves > per_trunk) return;
        for (std::uint32_t i = 0; i < leaves; ++i) {
            const std::uint32_t leaf = be32(t + 8 + 4 * i);
            if (leaf != 0 && leaf <= last_page_) free_.insert(leaf);
        }
        trunk = be32(t);
    }
}

std::string_view PageFile::page(std::uint32_t number) const {
    if (number == 0) return {};
    if (auto it = frames_.find(number); it != frames_.end())
        return std::string_view(log_).substr(it->second.first, page_size_);
    const std::size_t at = static_cast<std::size_t>(number - 1) * page_size_;
    if (at + page_size_ > file_.size()) return {};
    return std::string_view(file_).substr(at, page_size_);
}

std::uint32_t PageFile::freshness(std::uint32_t number) const {
    auto it = frames_.find(number);
    return it == frames_.end() ? 0 : it->second.second;
}

}  // namespace storage::pages
