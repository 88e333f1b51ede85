/*
 * Compares what a window shows now with what it showed before and works out until when clicks are
 * held back. The callers pass in the time and get back the moment to wake up, which timerWait()
 * turns into a timer's wait. keyRow() builds the text that show() can compare.
 */
#include "DiridaZurudidor/Panel/ChangedRowPause.h"

#include <algorithm>
#include <cmath>

#include "DiridaZurudidorCore/CompanionCopy.h"

namespace dirida_zurudidor::panel {

std::optional<base::Instant> ChangedRowPause::show(const std::optional<std::string>& row, base::Instant now) {
    const bool first = !seen;
    seen = true;
    if (row == shown && !first) {
        return std::nullopt;
    }
    shown = row;
    if (first || !row) {
        // A row that goes away ends its pause; if it comes back, that counts as a change and
        // starts a new one.
        until.reset();
        return std::nullopt;
    }
    until = now + pause;
    return until;
}

std::optional<base::Instant> MovedPartsPause::resized(int rank, int before, int height, base::Instant now) {
    if (before == height) {
        return std::nullopt;
    }
    const bool pausing = until && now < *until && after;
    // The topmost change wins: during a pause after rank 4, a change at rank 2 holds parts from 3
    // on, while one at rank 6 leaves the limit at 4.
    after = pausing ? std::min(*after, rank) : rank;
    until = now + ChangedRowPause::pause;
    return until;
}

base::Instant ChangedRowPause::at(double seconds) {
    // Negative readings become 0, as converting them to an unsigned number is undefined.
    return base::Instant::fromNanoseconds(static_cast<std::uint64_t>(std::max(0.0, seconds) * 1e9));
}

int ChangedRowPause::timerWait(base::Instant until, base::Instant now) {
    // Rounded up so the timer does not fire early: 12.3 ms left gives 13.
    return std::max(1, static_cast<int>(std::ceil((until - now).inMilliseconds())));
}

std::optional<std::string> ChangedRowPause::keyRow(const morvit_receiver::ReceiverStatus& status) {
    using Copy = dirida_zurudidor_core::LinkKeyCopy;
    if (!status.keychainApproval) {
        // The offer of a key found beside the key files is a key row too.
        if (status.keyFoundElsewhere) {
            return std::string(Copy::foundElsewhereTitle) + '\n' + std::string(Copy::useFoundKeyButton) + '\n' +
                   std::string(Copy::keepKeyButton);
        }
        return std::nullopt;
    }
    const auto row = dirida_zurudidor_core::LinkKeyCopy::row(*status.keychainApproval, status.keychainLock,
                                                             status.keychainLockedCopies);
    // Button titles are part of the text, so a change in the answers alone also differs.
    std::string text = std::string(row.title) + '\n' + row.text();
    for (const auto& button : row.buttons()) {
        text += '\n';
        text += button.title;
    }
    return text;
}

}  // namespace dirida_zurudidor::panel
