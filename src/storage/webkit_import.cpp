/*
 * Imports the page's storage from a WebKit local-storage file: read_webkit_storage walks ItemTable
 * through a read snapshot, keeping each key as text and passing each value's raw bytes through
 * utf16le_to_utf8, which pairs surrogates and writes code points through append_utf8.
 */
#include "storage/webkit_import.h"

#include <system_error>

#include "storage/snapshot.h"

namespace storage {
namespace {

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string utf16le_to_utf8(std::string_view bytes) {
    std::string out;
    // One UTF-16 unit takes two bytes and yields at most three UTF-8 bytes, so 1.5 bytes out per
    // byte in covers text inside the BMP without regrowing.
    out.reserve(bytes.size() * 3 / 2);
    // Integer division drops an odd last byte: 5 bytes give 2 units.
    const std::size_t units = bytes.size() / 2;
    auto unit = [&](std::size_t i) {
        return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    };
    for (std::size_t i = 0; i < units; ++i) {
        char16_t u = unit(i);
        // A high surrogate followed by a low one is one character: D83D DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(unit(i + 1)) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

std::optional<Items> read_webkit_storage(const std::filesystem::path& file) {
    std::error_code ec;
    // A file that cannot be checked (ec set) counts as absent too.
    if (!std::filesystem::exists(file, ec)) return std::nullopt;
    Items items;
    read_snapshot(file, [&](Connection& db) {
        Statement rows(db.raw(), "SELECT key, value FROM ItemTable");
        while (rows.step()) items.insert_or_assign(rows.text(0), utf16le_to_utf8(rows.bytes(1)));
    });
    return items;
}

}  // namespace storage
