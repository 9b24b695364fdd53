// Response heads as the HTTP client reads them, one line at a time (the input's lines, each with its line
// end): the status stays a three-digit number or 0, and a head that ends is never an informational one.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/head.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    http::HeadReader head;
    while (!input.empty()) {
        auto end = input.find('\n');
        auto line = input.substr(0, end == std::string_view::npos ? input.size() : end + 1);
        input.remove_prefix(line.size());
        const bool ended = head.feed(line);
        if (head.status() < 0 || head.status() > 999) __builtin_trap();
        if (ended && head.status() >= 100 && head.status() < 200) __builtin_trap();
        (void)head.content_length();
        (void)http::find_header(head.headers(), "location");
    }
    return 0;
}
