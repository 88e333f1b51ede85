#pragma once

#include <optional>
#include <vector>

#include "Base/Time.h"
#include "MorvitLink/LinkQuality.h"

namespace morvit_link {

// Watches the pen stream for regular Wi-Fi pauses and asks the playout to hold
// long enough to cover them. Rises take effect at once; a lower cover only
// after 10 consecutive windows clearly below the current one.
class StallCover {
public:
    static constexpr base::Duration hysteresisNanos = base::Duration::milliseconds(3);
    static constexpr base::Duration smallestStall = base::Duration::milliseconds(30);
    static constexpr base::Duration margin = base::Duration::milliseconds(4);
    static constexpr base::Duration largestCover = base::Duration::milliseconds(60);
    static constexpr std::size_t loweringRun = 10;

    void reset() { *this = StallCover{}; }
    void update(const std::optional<PenWindow>& window);
    // The cover one window asks for on its own, or 0.
    static base::Duration cover(const std::optional<PenWindow>& window);
    static bool isUsable(const std::optional<PenWindow>& window);
    // Keeps the applied cover while `hold`, else adopts the wanted one.
    base::Duration adopt(bool hold);

    base::Duration wanted() const { return wanted_; }
    base::Duration applied() const { return applied_; }

private:
    base::Duration wanted_;
    base::Duration applied_;
    std::vector<base::Duration> lower_;
};

}  // namespace morvit_link
