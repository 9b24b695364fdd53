/*
 * Turns the text the page hands in into one Change. The first line is a JSON header, checked for
 * nesting depth before it is parsed, that names the op and the key; the rest is the body, read by
 * the op. A "set" keeps its text with the halves of characters placed at its U+FFFDs, a "remove"
 * must have an empty body, and a "records" body is read line by line after its counts are checked
 * against the body's line breaks. Anything that does not fit throws BadWrite naming what is wrong.
 */
#include "storage/page_write.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "host/args.h"
#include "host/json_nesting.h"
#include "storage/utf8.h"

namespace storage {
namespace {

using host::Json;

// The header nests three levels ({"lone":[[offset, unit]]}); deeper is no header of the page's.
constexpr int kHeaderDepth = 3;

// Reads the body of a records write line by line.
class Lines {
public:
    explicit Lines(std::string_view body) : rest_(body) {}
    // Returns the text up to the next break and drops it with the break. Text after the last break
    // is never returned: the line is missing, so this throws.
    std::string next(const char* what) {
        const std::size_t end = rest_.find('\n');
        if (end == std::string_view::npos) throw BadWrite(std::string("the write ends before ") + what);
        std::string line(rest_.substr(0, end));
        rest_.remove_prefix(end + 1);
        return line;
    }
    // True only when every byte was taken, so text after the last announced line is caught.
    bool done() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

// A count of the header, at most the lines the body holds: nothing is set aside for more than can come.
std::size_t count_of(const Json& header, const char* name, std::size_t lines) {
    auto it = header.find(name);
    if (it == header.end() || !it->is_number_unsigned()) throw BadWrite(std::string("no count of ") + name);
    // Compared as a 64-bit number before it becomes a size_t, so a huge count is refused rather
    // than cut down.
    if (it->get<std::uint64_t>() > lines)
        throw BadWrite(std::string("more ") + name + " than the write holds");
    return it->get<std::size_t>();
}

// Each id once; an id is never empty.
void check_id(std::unordered_set<std::string>& seen, const std::string& id, const char* where) {
    if (id.empty()) throw BadWrite(std::string("an empty id in ") + where);
    if (!seen.insert(id).second) throw BadWrite(std::string("an id twice in ") + where);
}

RecordsWrite read_records(const Json& header, std::string key, std::string_view body) {
    if (!is_record_key(key)) throw BadWrite("not a key kept as records: " + key);
    RecordsWrite out;
    out.key = std::move(key);
    auto replace = header.find("replace");
    // Only a boolean true replaces; an absent "replace" or one of another type counts as false.
    out.replace = replace != header.end() && replace->is_boolean() && replace->get<bool>();
    // Each announced line ends in a break, so the breaks are the most lines any count can claim.
    const auto lines_held = static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n'));
    const std::size_t puts = count_of(header, "put", lines_held);
    const std::size_t removes = count_of(header, "remove", lines_held);
    // -1: the order is unchanged.
    auto order = header.find("order");
    std::optional<std::size_t> orders;
    if (order != header.end() && order->is_number_unsigned()) {
        orders = count_of(header, "order", lines_held);
    } else if (order == header.end() || !order->is_number_integer() || order->get<std::int64_t>() != -1) {
        throw BadWrite("no order count");
    }
    // Rows placed beside another (none when the header names no places).
    const std::size_t places = header.contains("place") ? count_of(header, "place", lines_held) : 0;
    if (places > 0 && orders) throw BadWrite("both an order and places");
    // For example, put 2, remove 1, order -1 and no places need 2·2 + 1 + 0 + 0 = 5 lines, so the
    // body must hold exactly 5 breaks.
    if (2 * puts + removes + orders.value_or(0) + 2 * places != lines_held)
        throw BadWrite("the write holds " + std::to_string(lines_held) +
                       " lines, not the lines it announces");
    Lines lines(body);
    std::unordered_set<std::string> seen;
    out.put.reserve(puts);
    for (std::size_t i = 0; i < puts; ++i) {
        std::string id = lines.next("its records");
        std::string value = lines.next("its records");
        check_id(seen, id, "the records");
        auto own = record_id(value);
        // The id that record_id reads from the record's own text must be the id on the line before
        // it.
        if (!own || *own != id) throw BadWrite("a record that is not kept as a row, or not of its id: " + id);
        out.put.emplace_back(std::move(id), std::move(value));
    }
    // Ids are unique within each section only: the same id may be both put and removed.
    seen.clear();
    for (std::size_t i = 0; i < removes; ++i) {
        out.remove.push_back(lines.next("its removed ids"));
        check_id(seen, out.remove.back(), "the removed ids");
    }
    if (orders) {
        seen.clear();
        out.order.emplace();
        out.order->reserve(*orders);
        for (std::size_t i = 0; i < *orders; ++i) {
            out.order->push_back(lines.next("its order"));
            check_id(seen, out.order->back(), "the order");
        }
    }
    if (places > 0) {
        seen.clear();
        out.place.reserve(places);
        for (std::size_t i = 0; i < places; ++i) {
            std::string id = lines.next("its places");
            std::string after = lines.next("its places");
            check_id(seen, id, "the places");
            // An empty line for the row before means the front; only a row placed after itself is
            // refused here.
            if (after == id) throw BadWrite("a row placed after itself: " + id);
            out.place.emplace_back(std::move(id), std::move(after));
        }
    }
    // With the counts equal to the breaks, this catches a body whose last line has no break.
    if (!lines.done()) throw BadWrite("more after the write than it announced");
    return out;
}

// Where the text holds U+FFFD, in UTF-16 units as the page counts them (a byte that is no character
// counts as one unit).
std::vector<std::size_t> replacement_offsets(std::string_view text) {
    std::vector<std::size_t> out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        // A byte that starts no character (length 0) is stepped over alone and counts as one unit.
        const std::size_t n = utf8_sequence_length(p + i, text.size() - i);
        if (n == 3 && p[i] == 0xEF && p[i + 1] == 0xBF && p[i + 2] == 0xBD) out.push_back(units);
        units += n == 4 ? 2 : 1;
        i += n ? n : 1;
    }
    return out;
}

// The halves of characters of a text: each in the place of a U+FFFD of the text, in the order of the text.
LoneUnits read_lone(const Json& header, std::string_view text) {
    LoneUnits out;
    auto it = header.find("lone");
    if (it == header.end()) return out;
    if (!it->is_array()) throw BadWrite("lone is not a list");
    const std::vector<std::size_t> places =
        it->empty() ? std::vector<std::size_t>{} : replacement_offsets(text);
    auto place = places.begin();
    for (const auto& pair : *it) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_unsigned() ||
            !pair[1].is_number_unsigned())
            throw BadWrite("lone holds something other than [offset, unit]");
        const auto unit = pair[1].get<std::uint64_t>();
        if (unit < 0xD800 || unit > 0xDFFF)
            throw BadWrite("lone holds a unit that is no half of a character");
        const auto offset = pair[0].get<std::uint64_t>();
        // The search starts past the last match, so each U+FFFD takes one half at most and offsets
        // must rise. With U+FFFDs at {3, 7} and offsets 7 then 3, the search for 3 starts past 7,
        // reaches the end and throws.
        place = std::lower_bound(place, places.end(), offset);
        if (place == places.end() || *place != offset)
            throw BadWrite("lone holds an offset that is no U+FFFD of the text, or one out of order");
        ++place;
        out.push_back({static_cast<std::size_t>(offset), static_cast<char16_t>(unit)});
    }
    return out;
}

}  // namespace

Change read_page_write(std::string text) {
    const std::size_t newline = text.find('\n');
    if (newline == std::string::npos) throw BadWrite("the write has no header line");
    const std::string_view line = std::string_view(text).substr(0, newline);
    // Checked on the raw line so that a deeply nested header never reaches the parser.
    if (host::json_too_deep(line, kHeaderDepth)) throw BadWrite("the write's header nests too deep");
    // Parsing without exceptions: a header that is not JSON comes back as a value that is no
    // object and is refused below.
    Json header = Json::parse(line, nullptr, false);
    if (!header.is_object()) throw BadWrite("the write's header is not an object");
    auto op = header.find("op");
    auto key = header.find("key");
    if (op == header.end() || !op->is_string() || key == header.end() || !key->is_string())
        throw BadWrite("the write's header names no op and key");
    const std::string& name = op->get_ref<const std::string&>();
    std::string k = key->get<std::string>();
    if (name == "set") {
        // The halves are read against the body before the header is erased, since the text is
        // moved into the Write afterwards.
        LoneUnits lone = read_lone(header, std::string_view(text).substr(newline + 1));
        text.erase(0, newline + 1);
        return Write{std::move(k), std::move(text), std::move(lone)};
    }
    if (name == "remove") {
        // The header's break must be the last character, so a removal carries nothing.
        if (newline + 1 != text.size()) throw BadWrite("a removal with a text");
        return Write{std::move(k), std::nullopt};
    }
    if (name == "records")
        return read_records(header, std::move(k), std::string_view(text).substr(newline + 1));
    throw BadWrite("an unknown op: " + name);
}

}  // namespace storage
