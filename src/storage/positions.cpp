#include "storage/positions.h"

#include <algorithm>
#include <limits>

namespace storage {
namespace {

using Wide = __int128;

// Once a place was crowded, the rows around it are spread out until this much room is between each two.
constexpr Wide kSpread = 1 << 10;
constexpr Wide kLowest = std::numeric_limits<std::int64_t>::min();
constexpr Wide kHighest = std::numeric_limits<std::int64_t>::max();

// Which rows keep their positions: the longest run whose old positions increase along the new order.
std::vector<bool> longest_in_order(const std::vector<std::optional<std::int64_t>>& old) {
    const std::size_t n = old.size();
    std::vector<std::size_t> tails;  // tails[k]: the row ending the best run of length k + 1 found so far
    std::vector<std::size_t> before(n, n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!old[i]) continue;
        auto at = std::lower_bound(tails.begin(), tails.end(), *old[i],
                                   [&](std::size_t row, std::int64_t pos) { return *old[row] < pos; });
        if (at != tails.begin()) before[i] = *(at - 1);
        if (at == tails.end()) {
            tails.push_back(i);
        } else {
            *at = i;
        }
    }
    std::vector<bool> kept(n, false);
    for (std::size_t i = tails.empty() ? n : tails.back(); i != n; i = before[i]) kept[i] = true;
    return kept;
}

}  // namespace

std::vector<std::int64_t> assign_positions(const std::vector<std::optional<std::int64_t>>& old) {
    const std::size_t n = old.size();
    std::vector<bool> kept = longest_in_order(old);
    std::vector<Wide> pos(n, 0);
    for (std::size_t i = 0; i < n; ++i)
        if (kept[i]) pos[i] = *old[i];

    auto kept_before = [&](std::size_t i) -> std::ptrdiff_t {  // -1: none
        for (std::ptrdiff_t j = static_cast<std::ptrdiff_t>(i) - 1; j >= 0; --j)
            if (kept[j]) return j;
        return -1;
    };
    auto kept_after = [&](std::size_t i) -> std::size_t {  // n: none
        for (std::size_t j = i + 1; j < n; ++j)
            if (kept[j]) return j;
        return n;
    };

    std::size_t i = 0;
    while (i < n) {
        if (kept[i]) {
            ++i;
            continue;
        }
        // The rows between two kept ones (or an end) need positions between theirs.
        std::ptrdiff_t left = kept_before(i);
        std::size_t right = kept_after(i);
        bool widened = false;
        for (;;) {
            const Wide count = static_cast<Wide>(right) - left - 1;
            const bool has_left = left >= 0;
            const bool has_right = right < n;
            Wide first = 0;
            Wide step = 0;
            if (!has_left && !has_right) {
                first = kPositionGap, step = kPositionGap;
            } else if (!has_left) {
                step = std::min<Wide>(kPositionGap, (pos[right] - kLowest) / (count + 1));
                first = pos[right] - step * count;
            } else if (!has_right) {
                step = std::min<Wide>(kPositionGap, (kHighest - pos[left]) / (count + 1));
                first = pos[left] + step;
            } else {
                step = (pos[right] - pos[left]) / (count + 1);
                first = pos[left] + step;
            }
            // Enough room: every row apart from the next (and, once crowded, with room to spare).
            if (step >= (widened ? kSpread : 1) || (!has_left && !has_right)) {
                for (Wide k = 0; k < count; ++k) pos[left + 1 + k] = first + step * k;
                break;
            }
            // Spread the crowd over the neighbours on both sides, one kept row more each way.
            widened = true;
            if (has_left) {
                kept[left] = false;
                left = kept_before(left);
            }
            if (has_right) {
                kept[right] = false;
                right = kept_after(right);
            }
        }
        i = right;
    }
    std::vector<std::int64_t> out(n);
    for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<std::int64_t>(pos[k]);
    return out;
}

}  // namespace storage
