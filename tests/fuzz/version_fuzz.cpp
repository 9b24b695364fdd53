// Version texts of patch records: parsing never fails otherwise than by saying invalid, a valid text has
// at least one part, and the comparison is an order: reflexive on valid texts, total (one way or the
// other), and both ways exactly when the parts agree once the shorter list is padded with zeros.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "update/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = std::min(input.find('\n'), input.size());
    const std::string a(input.substr(0, cut));
    const std::string b(cut < input.size() ? input.substr(cut + 1) : std::string_view());

    const auto pa = update::parse_version(a);
    const auto pb = update::parse_version(b);
    if (pa && pa->empty()) __builtin_trap();
    if (update::compare_versions(a, a) != pa.has_value()) __builtin_trap();
    const bool ab = update::compare_versions(a, b);
    const bool ba = update::compare_versions(b, a);
    if (!pa || !pb) {
        if (ab || ba) __builtin_trap();
        return 0;
    }
    if (!ab && !ba) __builtin_trap();
    auto x = *pa, y = *pb;
    x.resize(std::max(x.size(), y.size()), 0);
    y.resize(x.size(), 0);
    if ((ab && ba) != (x == y)) __builtin_trap();
    return 0;
}
