#pragma once
// Versions as the patch records write them ("1.4.0", "v1.4", "1.4.0-beta.2+build.7"), and the one
// comparison the program makes: whether it is at least a patch's minimum version.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace update {

// Trimmed (Unicode White_Space), every leading "v"/"V" dropped, cut at the first "-" or "+", then split at
// every "."; each part is read by its leading ASCII digits (the rest ignored). Invalid: a part without a
// leading digit (an empty part included) or a number beyond 64 bits.
std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text);

// True exactly when both are valid and `minimum` is not greater than `current`; a missing part counts 0
// (1.4 equals 1.4.0.0).
bool compare_versions(std::string_view minimum, std::string_view current);

}  // namespace update
