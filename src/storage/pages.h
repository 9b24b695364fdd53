#pragma once
// A SQLite file read page by page without SQLite, for salvaging a damaged one: the bytes of each page as
// the file and its write-ahead log hold them, the newest committed frame of the log in place of the
// file's own copy. Nothing here trusts the file's structure beyond what one page says; a page that is
// missing (a file cut short) or overwritten is simply one page less.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace storage::pages {

// SQLite's numbers: big-endian, and its variable-length integer (1 to 9 bytes).
std::uint32_t be16(const unsigned char* p);
std::uint32_t be32(const unsigned char* p);
// Reads the varint at p (no further than end) into out; the bytes it took, 0 when it is cut off.
std::size_t varint(const unsigned char* p, const unsigned char* end, std::uint64_t& out);

class PageFile {
public:
    // Reads the file and its log ("<file>-wal") into memory. A file that cannot be read at all is an
    // empty one (no pages).
    explicit PageFile(const std::filesystem::path& file);

    std::uint32_t page_size() const { return page_size_; }
    // The bytes of a page that b-tree content may use (the page minus the reserved end).
    std::uint32_t usable_size() const { return usable_; }
    // The highest page number that may hold something (of the file or of its log).
    std::uint32_t last_page() const { return last_page_; }
    // The page's bytes (page_size() of them), or empty when neither the file nor its log has it.
    std::string_view page(std::uint32_t number) const;
    // How recent the page's copy is: 0 the file's own, n the log's n-th frame.
    std::uint32_t freshness(std::uint32_t number) const;
    // Pages on the file's list of free pages, as far as the list can be read.
    bool is_free(std::uint32_t number) const { return free_.count(number) != 0; }

private:
    void read_log(const std::filesystem::path& log);
    void read_free_list();

    std::string file_;
    std::string log_;
    std::uint32_t page_size_ = 4096;
    std::uint32_t usable_ = 4096;
    std::uint32_t last_page_ = 0;
    // Page number -> (offset of its newest committed copy in log_, frame number).
    std::unordered_map<std::uint32_t, std::pair<std::size_t, std::uint32_t>> frames_;
    std::set<std::uint32_t> free_;
};

}  // namespace storage::pages
