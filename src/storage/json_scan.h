#pragma once
// JSON read leniently out of bytes that may hold anything around it (pages of a damaged file): where a
// value ends, and template records (objects with an id, a title and a content). Texts are taken as the
// page wrote them: a lone surrogate escape (\ud800) is a text's own, not an error, and the bytes of a
// record are kept exactly, never parsed and written again.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace storage::json_scan {

// The end (one past) of the JSON value that starts at `at`, or npos when none starts there.
std::size_t value_end(std::string_view text, std::size_t at);

// The number of elements when the whole text is one JSON array (blanks around it allowed).
std::optional<std::size_t> array_length(std::string_view text);

// Whether the whole text is one JSON object with a text "kind" (a notice of ours).
bool is_notice(std::string_view text);

// One template record as found: its bytes, its id (as written) and its updatedAt (0 when none).
struct Template {
    std::string text;
    std::string id;
    double updated_at = 0;
};

// The template record that starts at `at`, if one does; `end` gets where it ends.
std::optional<Template> template_at(std::string_view text, std::size_t at, std::size_t& end);

// Template records gathered from many places: each id once, the newest updatedAt winning, in the order
// in which the ids were first found.
class TemplateSet {
public:
    void add(Template t);
    // Every record found in the bytes.
    void scan(std::string_view bytes);
    bool contains(const std::string& id) const { return index_.count(id) != 0; }
    std::size_t size() const { return found_.size(); }
    const std::vector<Template>& records() const { return found_; }

private:
    std::vector<Template> found_;
    std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace storage::json_scan
