#pragma once

#include <optional>
#include <utility>

#include "MorvitLink/LinkMetrics.h"

namespace morvit_receiver {

// Keeps the last pen delay summary of the Wi-Fi controller, so that the status
// goes on showing it (marked as earlier) while the current window is empty.
// Peer is the Wi-Fi link's peer identity; it needs only equality.
template <class Peer>
class PenDelayMemory {
public:
    using Summary = morvit_link::PenDelayWindow::Summary;

    struct Shown {
        Summary summary;
        // The summary comes from an earlier window: the current one is empty.
        bool earlier = false;
        bool operator==(const Shown&) const = default;
    };

    // The summary to show for peer: its current one, else the last one seen
    // for the same peer, else none. A new peer forgets the previous one's summary.
    std::optional<Shown> update(const Peer& peer, const std::optional<Summary>& current) {
        if (!peer_ || !(*peer_ == peer)) {
            peer_ = peer;
            last_.reset();
        }
        if (current) {
            last_ = current;
            return Shown{*current, false};
        }
        if (last_) {
            return Shown{*last_, true};
        }
        return std::nullopt;
    }

    void reset() {
        peer_.reset();
        last_.reset();
    }

    const std::optional<Peer>& peer() const { return peer_; }
    const std::optional<Summary>& last() const { return last_; }

    bool operator==(const PenDelayMemory&) const = default;

private:
    std::optional<Peer> peer_;
    std::optional<Summary> last_;
};

}  // namespace morvit_receiver
