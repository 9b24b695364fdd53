#include "storage/pages.h"

#include <algorithm>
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

LogScan scan_log(std::string_view log, std::uint32_t page_size) {
    LogScan out;
    if (log.size() < kLogHeader) return out;
    const auto* h = reinterpret_cast<const unsigned char*>(log.data());
    const std::uint32_t magic = be32(h);
    const bool magic_ok = magic == 0x377f0682 || magic == 0x377f0683;
    bool big_endian = magic & 1;
    std::uint32_t s0 = 0, s1 = 0;
    bool header_ok = magic_ok && valid_page_size(be32(h + 8));
    if (header_ok) {
        log_checksum(big_endian, h, 24, s0, s1);
        header_ok = s0 == be32(h + 24) && s1 == be32(h + 28);
    }
    if (header_ok && page_size != 0 && be32(h + 8) != page_size) return out;  // another file's log
    const std::uint32_t size = header_ok ? be32(h + 8) : page_size ? page_size : kDefaultPageSize;
    out.page_size = size;
    const std::size_t frame_bytes = kFrameHeader + size;
    const std::size_t slots = (log.size() - kLogHeader) / frame_bytes;
    auto frame = [&](std::size_t slot) { return h + kLogHeader + (slot - 1) * frame_bytes; };
    // Whether the frame's checksum holds, continued from (c0, c1).
    auto holds = [&](const unsigned char* f, bool big, std::uint32_t c0, std::uint32_t c1) {
        log_checksum(big, f, 8, c0, c1);
        log_checksum(big, f + kFrameHeader, size, c0, c1);
        return be32(f) != 0 && c0 == be32(f + 16) && c1 == be32(f + 20);
    };
    // The checksum stored in the frame: the next one continues from it.
    auto holds_after = [&](std::size_t slot, bool big) {
        const unsigned char* before = frame(slot - 1);
        return holds(frame(slot), big, be32(before + 16), be32(before + 20));
    };
    std::vector<bool> valid(slots + 1, false);
    // As SQLite reads it: from the header on, each frame continuing the checksum of the one before.
    std::size_t first_bad = 1;
    const unsigned char* salts = header_ok ? h + 16 : nullptr;
    for (; header_ok && first_bad <= slots; ++first_bad) {
        const unsigned char* f = frame(first_bad);
        if (std::memcmp(f + 8, salts, 8) != 0 || !holds(f, big_endian, s0, s1)) break;
        s0 = be32(f + 16);
        s1 = be32(f + 20);
        valid[first_bad] = true;
    }
    // A damaged header: the log's salts and byte order are those of the first frame that holds after the
    // one before it (the current log is written from the start; what follows it is older).
    for (std::size_t j = 2; !salts && j <= slots; ++j) {
        for (bool big : {false, true}) {
            if (holds_after(j, big)) {
                salts = frame(j) + 8;
                big_endian = big;
                break;
            }
        }
    }
    // Past the break, each frame on its own: the log's salts, and its checksum continued from the one
    // stored in the frame before it (so a frame right after a damaged one cannot be told sound).
    for (std::size_t j = first_bad + 1; salts && j <= slots; ++j)
        valid[j] = std::memcmp(frame(j) + 8, salts, 8) == 0 && holds_after(j, big_endian);
    // A frame is committed by the next commit frame that holds (a transaction's frames are written in
    // order, and frames of one that never committed are only ever at the end).
    std::vector<std::uint32_t> commit(slots + 1, 0);
    std::uint32_t next_commit = 0;
    for (std::size_t j = slots; j >= 1; --j) {
        if (valid[j] && be32(frame(j) + 4) != 0) next_commit = static_cast<std::uint32_t>(j);
        commit[j] = valid[j] ? next_commit : 0;
    }
    for (std::size_t j = 1; j <= slots; ++j) {
        if (commit[j] == 0) continue;
        const unsigned char* f = frame(j);
        LogFrame found{be32(f), static_cast<std::size_t>(f - h) + kFrameHeader, static_cast<std::uint32_t>(j),
                       commit[j]};
        (commit[j] < first_bad ? out.read : out.beyond).push_back(found);
        if (commit[j] == j) out.pages = be32(f + 4);
    }
    return out;
}

bool log_loses_commits(const fs::path& file) {
    const std::string log = slurp(file.string() + "-wal");
    if (log.size() < kLogHeader) return false;
    std::ifstream in(file, std::ios::binary);
    std::string head(100, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    const LogScan scan = scan_log(log, header_page_size(head).value_or(0));
    if (scan.beyond.empty()) return false;
    // What SQLite takes for each page: its newest copy in what it reads of the log, else the file's own.
    std::unordered_map<std::uint32_t, std::size_t> seen, late;
    for (const LogFrame& f : scan.read) seen[f.page] = f.data;
    for (const LogFrame& f : scan.beyond) late[f.page] = f.data;
    const std::size_t size = scan.page_size;
    std::string own(size, '\0');
    for (const auto& [page, at] : late) {
        std::string_view newest = std::string_view(log).substr(at, size);
        if (auto it = seen.find(page); it != seen.end()) {
            if (std::string_view(log).substr(it->second, size) != newest) return true;
            continue;
        }
        in.clear();
        in.seekg(static_cast<std::streamoff>(page - 1) * static_cast<std::streamoff>(size));
        if (!in.read(own.data(), static_cast<std::streamsize>(size)) || own != newest) return true;
    }
    // Every page already as SQLite reads it (the log was moved into the file before it was damaged).
    return false;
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

void PageFile::read_log(const fs::path& path) {
    std::string log = slurp(path);
    const LogScan scan = scan_log(log, header_page_size(file_).value_or(0));
    if (scan.read.empty() && scan.beyond.empty()) return;
    page_size_ = scan.page_size;
    if (!header_page_size(file_)) usable_ = page_size_;
    log_ = std::move(log);
    // In the order of the log: a later copy of a page replaces an earlier one.
    for (const auto* frames : {&scan.read, &scan.beyond}) {
        for (const LogFrame& f : *frames) {
            frames_[f.page] = f;
            last_page_ = std::max(last_page_, f.page);
        }
    }
    if (!scan.read.empty()) read_through_ = scan.read.back().slot;
    has_late_ = !scan.beyond.empty();
    last_page_ = std::max(last_page_, scan.pages);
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
        return std::string_view(log_).substr(it->second.data, page_size_);
    const std::size_t at = static_cast<std::size_t>(number - 1) * page_size_;
    if (at + page_size_ > file_.size()) return {};
    return std::string_view(file_).substr(at, page_size_);
}

std::uint32_t PageFile::freshness(std::uint32_t number) const {
    auto it = frames_.find(number);
    return it == frames_.end() ? 0 : it->second.slot;
}

std::uint32_t PageFile::commit(std::uint32_t number) const {
    auto it = frames_.find(number);
    return it == frames_.end() ? 0 : it->second.commit;
}

}  // namespace storage::pages
