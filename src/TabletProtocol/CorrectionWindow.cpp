/*
 * Keeps a bounded queue of measured samples still awaiting corrections. record appends and evicts
 * from the front; apply looks a sample up by sequence and shrinks its expected set until the entry
 * can go.
 */
#include "TabletProtocol/CorrectionWindow.h"

#include <algorithm>

namespace tablet_protocol {

// Clamped while still signed, so a negative capacity becomes 1 rather than a huge size.
CorrectionWindow::CorrectionWindow(std::int64_t capacity)
    : capacity_(static_cast<std::size_t>(
          std::clamp<std::int64_t>(capacity, 1, static_cast<std::int64_t>(maxCapacity)))) {}

void CorrectionWindow::record(const WirePenSample& sample) {
    // A prediction is replaced by a measured sample later, never corrected.
    if (sample.origin() != SampleOrigin::measured || sample.expectingUpdate().isEmpty()) {
        return;
    }
    entries_.push_back(Entry{sample.sampleSequence(), sample.strokeID(), sample.expectingUpdate()});
    while (entries_.size() > capacity_) {
        entries_.pop_front();
    }
}

CorrectionWindow::Outcome CorrectionWindow::apply(const PenPropertyUpdate& update) {
    const auto entry = std::find_if(entries_.begin(), entries_.end(), [&update](const Entry& candidate) {
        return candidate.sequence == update.sampleSequence();
    });
    if (entry == entries_.end()) {
        return Outcome::outsideWindow;
    }
    // Tested before any change: an update that is only partly expected is refused whole.
    if (entry->strokeID != update.strokeID() || !entry->expecting.contains(update.updated())) {
        return Outcome::notExpected;
    }
    entry->expecting = entry->expecting.subtracting(update.updated());
    if (entry->expecting.isEmpty()) {
        entries_.erase(entry);
    }
    return Outcome::apply;
}

}  // namespace tablet_protocol
