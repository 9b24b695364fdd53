#include "storage/page_write.h"

#include <string_view>
#include <unordered_set>

#include "host/args.h"

namespace storage {
namespace {

using host::Json;

// Reads the body of a records write line by line.
class Lines {
public:
    explicit Lines(std::string_view body) : rest_(body) {}
    std::string next(const char* what) {
        const std::size_t end = rest_.find('\n');
        if (end == std::string_view::npos) throw BadWrite(std::string("the write ends before ") + what);
        std::string line(rest_.substr(0, end));
        rest_.remove_prefix(end + 1);
        return line;
    }
    bool done() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

std::size_t count_of(const Json& header, const char* name) {
    auto it = header.find(name);
    if (it == header.end() || !it->is_number_unsigned()) throw BadWrite(std::string("no count of ") + name);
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
    out.replace = replace != header.end() && replace->is_boolean() && replace->get<bool>();
    const std::size_t puts = count_of(header, "put");
    const std::size_t removes = count_of(header, "remove");
    auto order = header.find("order");
    if (order == header.end() || !order->is_number_integer()) throw BadWrite("no order count");
    Lines lines(body);
    std::unordered_set<std::string> seen;
    out.put.reserve(puts);
    for (std::size_t i = 0; i < puts; ++i) {
        std::string id = lines.next("its records");
        std::string value = lines.next("its records");
        check_id(seen, id, "the records");
        auto own = record_id(value);
        if (!own || *own != id) throw BadWrite("a record that is not kept as a row, or not of its id: " + id);
        out.put.emplace_back(std::move(id), std::move(value));
    }
    seen.clear();
    for (std::size_t i = 0; i < removes; ++i) {
        out.remove.push_back(lines.next("its removed ids"));
        check_id(seen, out.remove.back(), "the removed ids");
    }
    if (order->get<long long>() >= 0) {
        const auto n = order->get<std::size_t>();
        seen.clear();
        out.order.emplace();
        out.order->reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            out.order->push_back(lines.next("its order"));
            check_id(seen, out.order->back(), "the order");
        }
    }
    auto place = header.find("place");
    if (place != header.end()) {
        if (!place->is_number_unsigned()) throw BadWrite("no count of place");
        const auto n = place->get<std::size_t>();
        if (n > 0 && out.order) throw BadWrite("both an order and places");
        seen.clear();
        out.place.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            std::string id = lines.next("its places");
            std::string after = lines.next("its places");
            check_id(seen, id, "the places");
            if (after == id) throw BadWrite("a row placed after itself: " + id);
            out.place.emplace_back(std::move(id), std::move(after));
        }
    }
    if (!lines.done()) throw BadWrite("more after the write than it announced");
    return out;
}

LoneUnits read_lone(const Json& header) {
    LoneUnits out;
    auto it = header.find("lone");
    if (it == header.end()) return out;
    if (!it->is_array()) throw BadWrite("lone is not a list");
    for (const auto& pair : *it) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_unsigned() ||
            !pair[1].is_number_unsigned())
            throw BadWrite("lone holds something other than [offset, unit]");
        const auto unit = pair[1].get<unsigned long long>();
        if (unit < 0xD800 || unit > 0xDFFF)
            throw BadWrite("lone holds a unit that is no half of a character");
        out.push_back({pair[0].get<std::size_t>(), static_cast<char16_t>(unit)});
    }
    return out;
}

}  // namespace

Change read_page_write(std::string text) {
    const std::size_t newline = text.find('\n');
    if (newline == std::string::npos) throw BadWrite("the write has no header line");
    Json header = Json::parse(std::string_view(text).substr(0, newline), nullptr, false);
    if (!header.is_object()) throw BadWrite("the write's header is not an object");
    auto op = header.find("op");
    auto key = header.find("key");
    if (op == header.end() || !op->is_string() || key == header.end() || !key->is_string())
        throw BadWrite("the write's header names no op and key");
    const std::string& name = op->get_ref<const std::string&>();
    std::string k = key->get<std::string>();
    if (name == "set") {
        LoneUnits lone = read_lone(header);
        text.erase(0, newline + 1);
        return Write{std::move(k), std::move(text), std::move(lone)};
    }
    if (name == "remove") {
        if (newline + 1 != text.size()) throw BadWrite("a removal with a text");
        return Write{std::move(k), std::nullopt};
    }
    if (name == "records")
        return read_records(header, std::move(k), std::string_view(text).substr(newline + 1));
    throw BadWrite("an unknown op: " + name);
}

}  // namespace storage
