#include "http/head.h"

#include <algorithm>
#include <charconv>

namespace http {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool same_header_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::optional<std::string> find_header(const std::vector<Header>& headers, std::string_view name) {
    for (const auto& h : headers) {
        if (same_header_name(h.name, name)) return h.value;
    }
    return std::nullopt;
}

bool HeadReader::feed(std::string_view line) {
    if (line.rfind("HTTP/", 0) == 0) {  // a status line starts a head anew
        headers_.clear();
        status_ = 0;
        auto space = line.find(' ');
        // The status is three digits; anything else leaves it 0.
        auto code = space == std::string_view::npos ? std::string_view() : line.substr(space + 1, 3);
        if (code.size() == 3 &&
            std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            status_ = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
        }
        return false;
    }
    if (trim(line).empty()) return !(status_ >= 100 && status_ < 200);  // after 1xx another head follows
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        headers_.push_back(
            {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    }
    return false;
}

std::optional<std::uint64_t> HeadReader::content_length() const {
    auto value = find_header(headers_, "content-length");
    if (!value) return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
    if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
    return n;
}

}  // namespace http
