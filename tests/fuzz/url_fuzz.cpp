// libFuzzer target of the URL parser. Beyond "no crash, no sanitizer report": a parsed URL serialises to
// printable ASCII, and that text reads back as the same URL (the serialiser and the parser agree).
// The input also splits in two at its first newline: the first part as a base URL, the second
// resolved against it, so the relative states run too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "url/url.h"

namespace {

void require(bool ok, const char* what, std::string_view input) {
    if (ok) return;
    std::fprintf(stderr, "invariant broken: %s\ninput: %.*s\n", what, static_cast<int>(input.size()),
                 input.data());
    std::abort();
}

void check(const url::ParseResult& parsed, std::string_view input) {
    if (!parsed) {
        require(!parsed.failure.empty(), "a failure without a description", input);
        return;
    }
    const std::string href = parsed.url->href();
    for (unsigned char c : href) require(c >= 0x20 && c <= 0x7E, "href is not printable ASCII", input);
    const url::ParseResult again = url::parse(href);
    require(again.url.has_value(), "href does not parse", input);
    require(again.url->href() == href, "href reads back as another href", input);
    require(*again.url == *parsed.url, "href reads back as another URL", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check(url::parse(input), input);
    if (const auto newline = input.find('\n'); newline != std::string_view::npos) {
        const url::ParseResult base = url::parse(input.substr(0, newline));
        if (base) check(url::parse(input.substr(newline + 1), &*base.url), input);
    }
    return 0;
}
