#include "storage/records.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <list>
#include <unordered_map>
#include <unordered_set>

#include "storage/utf8.h"

namespace storage {
namespace {

constexpr std::string_view kRecordKeys[] = {"plenoras-v1"};

// Deeper values than this are kept whole rather than read by recursion.
constexpr int kMaxDepth = 64;
// Numbers JSON.stringify writes in plain decimals, which are the same text for the same double here:
// integers and fractions below 2^53 and not below 1e-6 (outside, it writes exponents or other digits).
constexpr double kLargestPlain = 9007199254740992.0;
constexpr double kSmallestPlain = 1e-6;

bool is_hex_lower(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

int hex_value(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// Reads JSON without blanks and with the escapes JSON.stringify writes (nothing else). Strict: only as
// JSON.stringify writes it: numbers in the digits it writes, no key twice in an object, no key that it
// would move to the front (an array index); whatever passes is the text the page makes of the value it
// parses from it. Otherwise any JSON number, and any key.
class Canonical {
public:
    Canonical(std::string_view s, bool strict) : s_(s), strict_(strict) {}

    std::size_t at() const { return i_; }
    bool done() const { return i_ == s_.size(); }
    bool take(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }

    bool value(int depth) {
        if (depth > kMaxDepth) return false;
        switch (peek()) {
            case '{':
                return object(depth, nullptr);
            case '[':
                return array(depth);
            case '"':
                return string();
            case 't':
                return word("true");
            case 'f':
                return word("false");
            case 'n':
                return word("null");
            default:
                return number();
        }
    }

    // An object; `id` (when given) receives the text of its "id" value, which must be a number or a text.
    bool object(int depth, std::string_view* id) {
        if (!take('{')) return false;
        std::vector<std::string_view> keys;
        if (!take('}')) {
            do {
                const std::size_t key_start = i_;
                if (!string()) return false;
                std::string_view key = s_.substr(key_start + 1, i_ - key_start - 2);
                if (strict_ && is_index(key)) return false;
                keys.push_back(key);
                if (!take(':')) return false;
                const std::size_t value_start = i_;
                const char first = peek();
                if (!value(depth + 1)) return false;
                if (id && key == "id") {
                    if (first != '"' && first != '-' && !(first >= '0' && first <= '9')) return false;
                    *id = s_.substr(value_start, i_ - value_start);
                }
            } while (take(','));
            if (!take('}')) return false;
        }
        if (id && id->empty()) return false;
        if (!strict_) return true;
        std::sort(keys.begin(), keys.end());
        return std::adjacent_find(keys.begin(), keys.end()) == keys.end();
    }

private:
    bool array(int depth) {
        if (!take('[')) return false;
        if (take(']')) return true;
        do {
            if (!value(depth + 1)) return false;
        } while (take(','));
        return take(']');
    }

    bool word(std::string_view w) {
        if (s_.substr(i_, w.size()) != w) return false;
        i_ += w.size();
        return true;
    }

    // A key JSON.parse gives an integer index: objects list those first, so the text would move.
    static bool is_index(std::string_view key) {
        return !key.empty() &&
               std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
    }

    bool string() {
        if (!take('"')) return false;
        const auto* p = reinterpret_cast<const unsigned char*>(s_.data());
        bool after_high_escape = false;  // the previous character was an escaped high surrogate
        while (i_ < s_.size()) {
            const unsigned char c = p[i_];
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                if (i_ + 1 >= s_.size()) return false;
                const char e = s_[i_ + 1];
                if (e == 'u') {
                    if (i_ + 6 > s_.size()) return false;
                    int code = 0;
                    for (std::size_t k = i_ + 2; k < i_ + 6; ++k) {
                        if (!is_hex_lower(s_[k])) return false;
                        code = code * 16 + hex_value(s_[k]);
                    }
                    const bool high = code >= 0xD800 && code <= 0xDBFF;
                    const bool low = code >= 0xDC00 && code <= 0xDFFF;
                    // Escaped: control characters without a short form, and halves of characters alone.
                    const bool control = code < 0x20 && code != 0x08 && code != 0x09 && code != 0x0A &&
                                         code != 0x0C && code != 0x0D;
                    if (!control && !high && !low) return false;
                    if (low && after_high_escape) return false;  // a whole character is written as itself
                    after_high_escape = high;
                    i_ += 6;
                    continue;
                }
                if (e != '"' && e != '\\' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't')
                    return false;
                after_high_escape = false;
                i_ += 2;
                continue;
            }
            after_high_escape = false;
            if (c < 0x80) {
                ++i_;
                continue;
            }
            const std::size_t n = utf8_sequence_length(p + i_, s_.size() - i_);
            if (n == 0) return false;
            i_ += n;
        }
        return false;
    }

    bool number() {
        const std::size_t start = i_;
        take('-');
        if (take('0')) {
            // no leading zeros
        } else if (peek() >= '1' && peek() <= '9') {
            while (peek() >= '0' && peek() <= '9') ++i_;
        } else {
            return false;
        }
        bool fraction = false;
        if (take('.')) {
            fraction = true;
            if (!(peek() >= '0' && peek() <= '9')) return false;
            while (peek() >= '0' && peek() <= '9') ++i_;
        }
        if (peek() == 'e' || peek() == 'E') {
            if (strict_) return false;
            ++i_;
            if (!take('+')) take('-');
            if (!(peek() >= '0' && peek() <= '9')) return false;
            while (peek() >= '0' && peek() <= '9') ++i_;
            return true;
        }
        if (!strict_) return true;
        const std::string_view text = s_.substr(start, i_ - start);
        const std::size_t digits = text.size() - (text[0] == '-') - fraction;
        if (!fraction && digits <= 15) return text != "-0";
        return plain_number(text);
    }

    // Whether JSON.stringify writes the number this text stands for as this very text.
    static bool plain_number(std::string_view text) {
        double v = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ec != std::errc() || end != text.data() + text.size()) return false;
        if (v == 0) return text == "0";
        const double magnitude = std::fabs(v);
        if (magnitude >= kLargestPlain || magnitude < kSmallestPlain) return false;
        char buffer[64];
        auto [out, ec2] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
        return ec2 == std::errc() && std::string_view(buffer, out - buffer) == text;
    }

    std::string_view s_;
    bool strict_;
    std::size_t i_ = 0;
};

}  // namespace

bool is_record_key(std::string_view key) {
    return std::find(std::begin(kRecordKeys), std::end(kRecordKeys), key) != std::end(kRecordKeys);
}

std::optional<std::vector<Element>> split_records(std::string_view text) {
    Canonical scan(text, /*strict=*/true);
    if (!scan.take('[') || scan.peek() == ']') return std::nullopt;
    std::vector<Element> out;
    std::unordered_set<std::string_view> ids;
    do {
        const std::size_t start = scan.at();
        std::string_view id;
        if (!scan.object(1, &id)) return std::nullopt;
        if (!ids.insert(id).second) return std::nullopt;
        out.push_back({id, text.substr(start, scan.at() - start)});
    } while (scan.take(','));
    if (!scan.take(']') || !scan.done()) return std::nullopt;
    return out;
}

std::optional<std::string_view> record_id(std::string_view value) {
    Canonical scan(value, /*strict=*/false);
    std::string_view id;
    if (!scan.object(1, &id) || !scan.done()) return std::nullopt;
    return id;
}

std::string join_records(const std::vector<std::string_view>& values) {
    std::size_t size = 2 + (values.empty() ? 0 : values.size() - 1);
    for (auto v : values) size += v.size();
    std::string out;
    out.reserve(size);
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        out += values[i];
    }
    out += ']';
    return out;
}

Rows rows_of(std::optional<std::string_view> text) {
    Rows rows;
    if (!text) return rows;
    if (auto elements = split_records(*text)) {
        rows.reserve(elements->size());
        for (const auto& e : *elements) rows.emplace_back(std::string(e.id), std::string(e.value));
    }
    return rows;
}

std::optional<Rows> rows_for_change(std::optional<std::string_view> text) {
    if (!text || *text == kNoRecords) return Rows{};
    Rows rows = rows_of(text);  // none only for a text that does not split
    if (rows.empty()) return std::nullopt;
    return rows;
}

bool apply_records(Rows& rows, const RecordsWrite& write) {
    if (write.replace) rows.clear();
    std::unordered_map<std::string, std::size_t> index;
    auto reindex = [&] {
        index.clear();
        for (std::size_t i = 0; i < rows.size(); ++i) index.emplace(rows[i].first, i);
    };
    if (!write.remove.empty()) {
        std::unordered_set<std::string> gone(write.remove.begin(), write.remove.end());
        std::erase_if(rows, [&](const auto& row) { return gone.count(row.first) > 0; });
    }
    reindex();
    for (const auto& [id, value] : write.put) {
        auto it = index.find(id);
        if (it != index.end()) {
            rows[it->second].second = value;
        } else {
            index.emplace(id, rows.size());
            rows.emplace_back(id, value);
        }
    }
    if (write.order) {
        Rows ordered;
        ordered.reserve(write.order->size());
        for (const auto& id : *write.order) {
            auto it = index.find(id);
            if (it == index.end()) continue;
            ordered.push_back(std::move(rows[it->second]));
            index.erase(it);  // an id named twice is placed once
        }
        rows = std::move(ordered);
    }
    if (write.place.empty()) return true;
    // The rows linked in their order, each found by its id: a placement moves one without a pass of them.
    std::list<std::pair<std::string, std::string>> linked(std::make_move_iterator(rows.begin()),
                                                          std::make_move_iterator(rows.end()));
    std::unordered_map<std::string_view, decltype(linked)::iterator> where;
    for (auto it = linked.begin(); it != linked.end(); ++it) where.emplace(it->first, it);
    for (const auto& [id, after] : write.place) {
        auto row = where.find(id);
        if (row == where.end()) return false;
        auto at = linked.begin();
        if (!after.empty()) {
            auto before = where.find(after);
            if (before == where.end() || before->second == row->second) return false;
            at = std::next(before->second);
        }
        linked.splice(at, linked, row->second);
    }
    rows.assign(std::make_move_iterator(linked.begin()), std::make_move_iterator(linked.end()));
    return true;
}

std::string text_of(const Rows& rows) {
    if (rows.empty()) return std::string(kNoRecords);
    std::vector<std::string_view> values;
    values.reserve(rows.size());
    for (const auto& row : rows) values.push_back(row.second);
    return join_records(values);
}

std::size_t encrypted_marks(std::string_view text) {
    // In a text in the form JSON.stringify writes, a quote inside a text is escaped: this is a key.
    constexpr std::string_view kMark = "\"isEncrypted\":true";
    std::size_t count = 0;
    for (std::size_t at = text.find(kMark); at != std::string_view::npos; at = text.find(kMark, at + 1))
        ++count;
    return count;
}

}  // namespace storage
