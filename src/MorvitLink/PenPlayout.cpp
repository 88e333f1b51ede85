#include "MorvitLink/PenPlayout.h"

#include <cmath>

namespace morvit_link::playout_detail {

base::Duration quantile(std::vector<base::Duration> excesses, base::Duration cap, double q) {
    const std::size_t n = excesses.size();
    if (n < 16) {
        return {};
    }
    std::sort(excesses.begin(), excesses.end());
    const double rank = std::ceil(q * static_cast<double>(n));
    const std::size_t position = std::clamp<std::size_t>(rank < 1 ? 1 : static_cast<std::size_t>(rank), 1, n);
    return std::min(cap, excesses[position - 1]);
}

}  // namespace morvit_link::playout_detail
