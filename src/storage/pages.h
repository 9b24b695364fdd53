#pragma once
// A SQLite file read page by page without SQLite, for salvaging a damaged one: the bytes of each page as
// the file and its write-ahead log hold them, the newest committed frame of the log in place of the
// file's own copy. Nothing here trusts the file's structure beyond what one page says; a page that is
// missing (a file cut short) or overwritten is simply one page less.
//
// The log is read frame by frame, each frame checked by its salts and its checksum. SQLite reads it from
// the start up to the last commit before the first frame that fails, and never past it: committed
// transactions after a damaged frame are lost to it, silently. Here each frame after the break is
// checked on its own (the checksum it carries chains from the one stored in the frame before it), so
// that what those transactions wrote is found too.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace storage::pages {

// One committed frame of a write-ahead log.
struct LogFrame {
    std::uint32_t page = 0;    // the page it holds
    std::size_t data = 0;      // where the page's bytes are in the log
    std::uint32_t slot = 0;    // its place in the log, from 1: a later frame is a newer copy
    std::uint32_t commit = 0;  // the slot of the frame that committed its transaction
};

struct LogScan {
    std::uint32_t page_size = 0;
    // The committed frames SQLite reads, in order.
    std::vector<LogFrame> read;
    // Committed frames after the first damaged one (or after a damaged header), in order: SQLite never
    // reads them.
    std::vector<LogFrame> beyond;
    // The file's size in pages at the last commit found.
    std::uint32_t pages = 0;
};

// The frames of a log. `page_size`: the file's, when its header says (a log of another page size is
// another file's); 0 when unknown. A log that is not one gives nothing.
LogScan scan_log(std::string_view log, std::uint32_t page_size);

// Whether the log beside `file` ("<file>-wal") holds committed pages that SQLite would not read there:
// a frame after a damaged one, newer than what SQLite takes for its page. A log torn at its end (a
// crash in the middle of a write) has none. Reads only; false when there is no log.
bool log_loses_commits(const std::filesystem::path& file);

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
    // Whether the page's copy is one SQLite does not read: of a committed frame after a damaged one.
    bool late(std::uint32_t number) const { return freshness(number) > read_through_; }
    // Whether any page's copy is.
    bool has_late() const { return has_late_; }
    // The slot of the frame that committed the page's copy (0: the file's own).
    std::uint32_t commit(std::uint32_t number) const;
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
    // Page number -> its newest committed copy in log_.
    std::unordered_map<std::uint32_t, LogFrame> frames_;
    // The last frame SQLite reads.
    std::uint32_t read_through_ = 0;
    bool has_late_ = false;
    std::set<std::uint32_t> free_;
};

}  // namespace storage::pages
