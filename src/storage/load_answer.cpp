/*
 * Builds the one text the page gets at start: a compact JSON header line, then every key and value
 * joined with no separator. append_utf8 copies each text with bad bytes replaced and counts its
 * UTF-16 units, which become the header's lengths. load_answer_of numbers entries in item order
 * for lone and records, and load_answer wraps bare items with neither.
 */
#include "storage/load_answer.h"

#include <algorithm>

#include "storage/utf8.h"

namespace storage {

std::size_t append_utf8(std::string& out, std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t units = 0;
    std::size_t clean = 0;  // start of the run of good bytes not yet appended
    for (std::size_t i = 0; i < text.size();) {
        if (p[i] < 0x80) {
            ++i, ++units;
        } else if (std::size_t n = utf8_sequence_length(p + i, text.size() - i)) {
            // A four-byte sequence lies beyond the BMP and is a surrogate pair in JavaScript: "a😀"
            // counts 1 + 2 = 3.
            units += n == 4 ? 2 : 1;
            i += n;
        } else {
            out.append(text.data() + clean, i - clean);
            out += "\xEF\xBF\xBD";
            ++units;
            // Each bad byte gets its own U+FFFD, so two bad bytes add two units.
            clean = ++i;
        }
    }
    out.append(text.data() + clean, text.size() - clean);
    return units;
}

std::string load_answer(const Items& items, const host::Json& notices) {
    Contents contents;
    contents.items = items;
    return load_answer_of(contents, notices);
}

std::string load_answer_of(const Contents& contents, const host::Json& notices) {
    const Items& items = contents.items;
    std::size_t size = 0;
    // Only an estimate: each replaced byte grows to three.
    for (const auto& [k, v] : items) size += k.size() + v.size();
    std::string body;
    body.reserve(size);
    host::Json lengths = host::Json::array();
    host::Json lone = host::Json::array();
    host::Json records = host::Json::array();
    // One per key and value pair, while lengths gets two entries per pair.
    std::size_t entry = 0;
    for (const auto& [key, value] : items) {
        lengths.push_back(append_utf8(body, key));
        lengths.push_back(append_utf8(body, value));
        if (auto it = contents.lone.find(key); it != contents.lone.end()) {
            for (const auto& u : it->second) lone.push_back({entry, u.offset, static_cast<unsigned>(u.unit)});
        }
        if (std::find(contents.as_records.begin(), contents.as_records.end(), key) !=
            contents.as_records.end())
            records.push_back(entry);
        ++entry;
    }
    host::Json header{{"notices", notices}, {"lengths", std::move(lengths)}};
    if (!lone.empty()) header["lone"] = std::move(lone);
    if (!records.empty()) header["records"] = std::move(records);
    // Replaces bad UTF-8 in notices rather than throwing; compact output escapes newlines, so the
    // first newline ends the header.
    std::string out = header.dump(-1, ' ', false, host::Json::error_handler_t::replace);
    out.reserve(out.size() + 1 + body.size());
    out += '\n';
    out += body;
    return out;
}

}  // namespace storage
