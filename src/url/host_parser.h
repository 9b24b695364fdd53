#pragma once
// The host parser: "[...]" as IPv6, an opaque host for non-special schemes, else a domain that may turn
// out to be an IPv4 address.
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace url::detail {

struct HostResult {
    std::optional<Host> host;
    std::string failure;
};

HostResult parse_host(std::u32string_view input, bool is_opaque);

}  // namespace url::detail
