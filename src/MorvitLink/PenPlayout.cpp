#include "MorvitLink/PenPlayout.h"

#include <cmath>

namespace morvit_link::playout_detail {

base::Duration quantile(std::vector<base::Duration>& excesses, base::Duration cap, double q) {
    const std::size_t n = excesses.size();
    if (n < 16) {
        return {};
    }
    const double rank = std::ceil(q * static_cast<double>(n));
    const std::size_t position = std::clamp<std::size_t>(rank < 1 ? 1 : static_cast<std::size_t>(rank), 1, n);
    // Only the element at the rank matters: select it instead of sorting all.
    const auto at = excesses.begin() + static_cast<std::ptrdiff_t>(position - 1);
    std::nth_element(excesses.begin(), at, excesses.end());
    return std::min(cap, *at);
}

}  // namespace morvit_link::playout_detail
