/*
 * Turns a version text into its numeric parts and compares two such lists part by part, treating a
 * missing part as 0.
 */
#include "update/version.h"

#include <algorithm>
#include <limits>

#include "update/text.h"

namespace update {

std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text) {
    text = trim_white_space(text);
    while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    // Example: "v1.4.0-beta.2+build.7" is cut to "1.4.0" and gives {1, 4, 0}. When neither "-" nor
    // "+" occurs, npos is clamped to the size.
    text = text.substr(0, std::min(text.find_first_of("-+"), text.size()));

    std::vector<std::uint64_t> parts;
    for (;;) {
        const std::size_t dot = std::min(text.find('.'), text.size());
        const std::string_view part = text.substr(0, dot);
        std::size_t digits = 0;
        std::uint64_t value = 0;
        constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
        while (digits < part.size() && part[digits] >= '0' && part[digits] <= '9') {
            const std::uint64_t d = static_cast<std::uint64_t>(part[digits] - '0');
            // The overflow test runs before multiplying: 18446744073709551615 is accepted,
            // 18446744073709551616 is refused.
            if (value > (kMax - d) / 10) return std::nullopt;
            value = value * 10 + d;
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        parts.push_back(value);
        // A trailing dot leaves an empty last part, so "1.2." is invalid; an empty text fails the
        // same way.
        if (dot == text.size()) break;
        text.remove_prefix(dot + 1);
    }
    return parts;
}

bool compare_versions(std::string_view minimum, std::string_view current) {
    const auto min = parse_version(minimum);
    const auto cur = parse_version(current);
    if (!min || !cur) return false;
    for (std::size_t i = 0; i < std::max(min->size(), cur->size()); ++i) {
        const std::uint64_t a = i < min->size() ? (*min)[i] : 0;
        const std::uint64_t b = i < cur->size() ? (*cur)[i] : 0;
        if (a != b) return a < b;
    }
    return true;
}

}  // namespace update
