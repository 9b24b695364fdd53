#pragma once
// The Standard's "domain to ASCII" (not strict): UTS #46 ToASCII, non-transitional, CheckBidi and
// CheckJoiners on, CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off; then the forbidden domain
// code point test.
#include <optional>
#include <string>
#include <string_view>

namespace url::detail {

struct AsciiResult {
    std::optional<std::string> domain;
    std::string failure;
};

// `domain` is UTF-8 (already percent-decoded).
AsciiResult domain_to_ascii(std::string_view domain);

}  // namespace url::detail
