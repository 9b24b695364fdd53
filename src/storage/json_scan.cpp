/*
 * Scans arbitrary bytes for JSON without building a tree. A private Reader moves one cursor
 * through a string_view, checks the grammar of each value and reports where it ends. Its object
 * walk hands each top-level key and the raw bytes of its value to a callback. The free functions
 * run a Reader over the given text, and template_at uses the callback to pick out id, title,
 * content and updatedAt. TemplateSet::scan tries every "{\"" in the bytes, and add keeps one
 * record per id.
 */
#include "storage/json_scan.h"

#include <cctype>
#include <cstdlib>

namespace storage::json_scan {
namespace {

// Deeper than any record of ours; deeper nesting in damaged bytes is not worth following.
constexpr int kMaxDepth = 32;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The cursor only moves forward. A call that returns true leaves it one past what was read; after
// false it is left mid-value, and callers discard the Reader.
class Reader {
public:
    explicit Reader(std::string_view text, std::size_t at) : s_(text), i_(at) {}
    std::size_t at() const { return i_; }

    void skip_blanks() {
        while (i_ < s_.size() && blank(s_[i_])) ++i_;
    }

    // One JSON text; its raw bytes (quotes included) in `raw`.
    bool text(std::string_view* raw = nullptr) {
        const std::size_t from = i_;
        if (i_ >= s_.size() || s_[i_] != '"') return false;
        for (++i_; i_ < s_.size(); ++i_) {
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                if (raw) *raw = s_.substr(from, i_ - from);
                return true;
            }
            // An unescaped control byte such as a raw newline fails the text.
            if (c < 0x20) return false;
            if (c != '\\') continue;
            if (++i_ >= s_.size()) return false;
            switch (s_[i_]) {
                case '"':
                case '\\':
                case '/':
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't':
                    break;
                case 'u':
                    for (int k = 0; k < 4; ++k)
                        if (++i_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[i_])))
                            return false;
                    break;
                default:
                    return false;
            }
        }
        // The input ended before the closing quote.
        return false;
    }

    bool number() {
        const std::size_t from = i_;
        if (i_ < s_.size() && s_[i_] == '-') ++i_;
        if (i_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[i_]))) return false;
        // A leading 0 ends the integer part, so in "012" the number is just 0 and the '1' is left
        // for the caller to reject or accept.
        if (s_[i_] == '0') {
            ++i_;
        } else {
            digits();
        }
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            if (!digits()) return false;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (!digits()) return false;
        }
        return i_ > from;
    }

    bool value(int depth = 0) {
        skip_blanks();
        // Containers pass depth + 1 to their elements, so nesting beyond kMaxDepth fails instead
        // of recursing further.
        if (i_ >= s_.size() || depth > kMaxDepth) return false;
        switch (s_[i_]) {
            case '"':
                return text();
            case '{':
                return object(depth, nullptr);
            case '[':
                return array(depth, nullptr);
            case 't':
                return word("true");
            case 'f':
                return word("false");
            case 'n':
                return word("null");
            // Anything unrecognised is tried as a number, which fails unless it starts with '-' or
            // a digit.
            default:
                return number();
        }
    }

    // An object; `field` (when given) is told each top-level key and the raw bytes of its value.
    template <typename Field>
    bool object(int depth, Field* field) {
        // Precondition: the cursor is on '{'. Callers check this first.
        ++i_;
        skip_blanks();
        if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
        for (;;) {
            skip_blanks();
            std::string_view key;
            if (!text(&key)) return false;
            skip_blanks();
            if (i_ >= s_.size() || s_[i_] != ':') return false;
            ++i_;
            skip_blanks();
            // Blanks are already skipped, so the raw value starts at its first byte and ends right
            // after it, with no trailing blanks.
            const std::size_t from = i_;
            if (!value(depth + 1)) return false;
            // Only keys of this object reach `field`. Nested objects come through value(), which
            // passes no callback. A repeated key is reported once per occurrence.
            if (field) (*field)(key, s_.substr(from, i_ - from));
            skip_blanks();
            if (i_ >= s_.size()) return false;
            if (s_[i_] == '}') return ++i_, true;
            // After ',' a key is required, so a trailing comma as in {"a":1,} fails.
            if (s_[i_++] != ',') return false;
        }
    }
    // Lets value() walk an object with a no-op callback.
    bool object(int depth, std::nullptr_t) {
        auto none = [](std::string_view, std::string_view) {};
        return object(depth, &none);
    }

    bool array(int depth, std::size_t* count) {
        ++i_;
        skip_blanks();
        std::size_t n = 0;
        if (i_ < s_.size() && s_[i_] == ']') {
            ++i_;
            if (count) *count = 0;
            return true;
        }
        for (;;) {
            // value() skips leading blanks, and "[1,]" fails because ']' is not a value.
            if (!value(depth + 1)) return false;
            ++n;
            skip_blanks();
            if (i_ >= s_.size()) return false;
            if (s_[i_] == ']') {
                ++i_;
                if (count) *count = n;
                return true;
            }
            if (s_[i_++] != ',') return false;
        }
    }

private:
    bool digits() {
        const std::size_t from = i_;
        while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
        return i_ > from;
    }
    bool word(std::string_view w) {
        // substr clamps at the end, so truncated input such as "tru" simply fails to match.
        if (s_.substr(i_, w.size()) != w) return false;
        i_ += w.size();
        return true;
    }

    std::string_view s_;
    std::size_t i_;
};

// Raw values are already validated, so the first byte alone tells their kind.
bool is_text(std::string_view raw) { return !raw.empty() && raw.front() == '"'; }
bool is_number(std::string_view raw) {
    return !raw.empty() && (raw.front() == '-' || std::isdigit(static_cast<unsigned char>(raw.front())));
}

}  // namespace

std::size_t value_end(std::string_view text, std::size_t at) {
    Reader r(text, at);
    return r.value() ? r.at() : std::string_view::npos;
}

std::optional<std::size_t> array_length(std::string_view text) {
    Reader r(text, 0);
    r.skip_blanks();
    std::size_t n = 0;
    // Nested elements are not counted: " [1, [2,3]] " gives 2.
    if (r.at() >= text.size() || text[r.at()] != '[' || !r.array(0, &n)) return std::nullopt;
    r.skip_blanks();
    if (r.at() != text.size()) return std::nullopt;
    return n;
}

bool is_notice(std::string_view text) {
    Reader r(text, 0);
    bool kind = false;
    auto field = [&](std::string_view key, std::string_view raw) {
        // Keys are compared as raw bytes with their quotes, so an escaped spelling of kind does
        // not match.
        if (key == "\"kind\"" && is_text(raw)) kind = true;
    };
    // Neither leading nor trailing blanks are allowed around the object.
    if (text.empty() || text.front() != '{' || !r.object(0, &field)) return false;
    return kind && r.at() == text.size();
}

std::optional<Template> template_at(std::string_view text, std::size_t at, std::size_t& end) {
    if (at >= text.size() || text[at] != '{') return std::nullopt;
    Reader r(text, at);
    std::string_view id, updated;
    bool title = false, content = false;
    auto field = [&](std::string_view key, std::string_view raw) {
        // Ids stay as written, so "7" quoted and 7 bare are different ids. For repeated keys, the
        // last acceptable value wins.
        if (key == "\"id\"" && (is_text(raw) || is_number(raw))) id = raw;
        if (key == "\"title\"") title = is_text(raw);
        if (key == "\"content\"") content = is_text(raw);
        if (key == "\"updatedAt\"" && is_number(raw)) updated = raw;
    };
    // A raw value is never empty, so an empty id means no acceptable id was seen.
    if (!r.object(0, &field) || id.empty() || !title || !content) return std::nullopt;
    end = r.at();
    Template t{std::string(text.substr(at, end - at)), std::string(id), 0};
    // Without updatedAt the record keeps 0, so any copy with a positive updatedAt replaces it.
    if (!updated.empty()) t.updated_at = std::strtod(std::string(updated).c_str(), nullptr);
    return t;
}

void TemplateSet::add(Template t) {
    // try_emplace stores found_.size() only for a new id, which is exactly the index the pushed
    // record gets.
    auto [it, fresh] = index_.try_emplace(t.id, found_.size());
    if (fresh) {
        found_.push_back(std::move(t));
    } else if (t.updated_at > found_[it->second].updated_at) {
        found_[it->second] = std::move(t);
    }
}

void TemplateSet::scan(std::string_view bytes) {
    std::size_t at = 0;
    // Only an object whose first key follows '{' directly is a candidate; "{ \"id\"" or "{}" is
    // not.
    while ((at = bytes.find("{\"", at)) != std::string_view::npos) {
        std::size_t end = 0;
        if (auto t = template_at(bytes, at, end)) {
            add(std::move(*t));
            // Skipping to the record's end means objects nested inside it are not tried on their
            // own. After a failure the scan moves one byte, so a record starting inside the failed
            // candidate is still found.
            at = end;
        } else {
            ++at;
        }
    }
}

}  // namespace storage::json_scan
