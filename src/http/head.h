#pragma once
// A response head as libcurl hands it over, one line at a time: the status line, header lines, and the
// blank line that ends it. Informational heads (100 Continue) are passed over.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/header.h"

namespace http {

class HeadReader {
public:
    // Feeds one line (with or without its line end); true when the line ended a final head, whose status,
    // headers and declared length are then available.
    bool feed(std::string_view line);

    int status() const { return status_; }
    std::vector<Header>& headers() { return headers_; }
    // The Content-Length, when it is one decimal number.
    std::optional<std::uint64_t> content_length() const;

private:
    int status_ = 0;
    std::vector<Header> headers_;
};

// Header names compare without regard to ASCII case.
bool same_header_name(std::string_view a, std::string_view b);
std::optional<std::string> find_header(const std::vector<Header>& headers, std::string_view name);

}  // namespace http
