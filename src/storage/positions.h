#pragma once
// Where each row of a record key stands: an integer position, spaced, so that a template added at the
// front, between two others or moved gets a free position of its own and no other row is rewritten.
#include <cstdint>
#include <optional>
#include <vector>

namespace storage {

// The space left between two rows given positions afresh.
inline constexpr std::int64_t kPositionGap = std::int64_t{1} << 20;

// Positions for rows in their new order; `old[i]` is the position the i-th row has now, if it has one.
// The longest run of rows that are already in order keeps its positions; every other row gets one
// between its neighbours. Where there is no room, the rows around it are spread out, as few as it
// takes. The result is strictly increasing.
std::vector<std::int64_t> assign_positions(const std::vector<std::optional<std::int64_t>>& old);

}  // namespace storage
