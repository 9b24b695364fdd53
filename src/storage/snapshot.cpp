#include "storage/snapshot.h"

#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>

#include "host/log.h"
#include "platform/folders.h"

namespace storage {
namespace {

namespace fs = std::filesystem;

// A private folder that is removed with everything in it when this goes.
class ScratchDir {
public:
    ScratchDir() {
        auto base = platform::private_temp_dir();
        if (!base) return;
        std::string templ = (*base / "storage-XXXXXX").string();
        if (::mkdtemp(templ.data())) path_ = templ;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (path_) fs::remove_all(*path_, ec);
    }
    const std::optional<fs::path>& path() const { return path_; }

private:
    std::optional<fs::path> path_;
};

bool copy_one(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec) && !ec;
}

// SQLite's file header: the page size (2 bytes at 16; 1 means 65536) and the page count (4 bytes at 28,
// big-endian). A count beyond the end of the file makes SQLite refuse the whole file.
void fit_page_count(const fs::path& copy) {
    std::fstream io(copy, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char header[100] = {};
    if (!io.read(reinterpret_cast<char*>(header), sizeof header)) return;
    if (std::memcmp(header, "SQLite format 3", 16) != 0) return;
    std::uint32_t page_size = header[16] << 8 | header[17];
    if (page_size == 1) page_size = 65536;
    if (page_size < 512) return;
    std::uint32_t count =
        static_cast<std::uint32_t>(header[28]) << 24 | header[29] << 16 | header[30] << 8 | header[31];
    std::error_code ec;
    auto present = static_cast<std::uint32_t>(fs::file_size(copy, ec) / page_size);
    if (ec || present == 0 || present >= count) return;
    const unsigned char fitted[4] = {
        static_cast<unsigned char>(present >> 24), static_cast<unsigned char>(present >> 16),
        static_cast<unsigned char>(present >> 8), static_cast<unsigned char>(present)};
    io.seekp(28);
    io.write(reinterpret_cast<const char*>(fitted), 4);
}

}  // namespace

void read_snapshot(const fs::path& file, const std::function<void(Connection&)>& read, bool cut_short) {
    ScratchDir scratch;
    if (scratch.path()) {
        const fs::path copy = *scratch.path() / "copy.sqlite3";
        const fs::path log = fs::path(file.string() + "-wal");
        std::error_code ec;
        bool copied =
            copy_one(file, copy) && (!fs::exists(log, ec) || copy_one(log, fs::path(copy.string() + "-wal")));
        if (copied) {
            if (cut_short) fit_page_count(copy);
            Connection db(copy.string(), Access::Plain);
            read(db);
            return;
        }
    }
    host::log_warn("[storage] no private copy of " + file.string() +
                   " could be made; it is read as it stands, without its log");
    Connection db(file.string(), Access::ReadOnly);
    read(db);
}

}  // namespace storage
