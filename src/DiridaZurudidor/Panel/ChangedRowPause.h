#pragma once

#include <optional>
#include <string>

#include "Base/Time.h"
#include "MorvitReceiver/ReceiverStatus.h"

namespace dirida_zurudidor::panel {

// Keeps a row's buttons from taking clicks for a moment after what the row asks, or
// the answers it offers, changed while the window showed it: a click aimed at the
// row as it was lands on nothing instead of on an answer to another question in the
// same place. The row as the window opens takes clicks at once; so does a row whose
// words and answers stay the same.
struct ChangedRowPause {
    static constexpr base::Duration pause = base::Duration::milliseconds(600);

    // What the row shows: its question and its answers; none while there is no row.
    std::optional<std::string> shown;
    // The window has shown its rows once.
    bool seen = false;
    std::optional<base::Instant> until;

    // The row as shown at now (none: no row). Returns when its buttons take clicks again
    // when this starts a pause.
    std::optional<base::Instant> show(const std::optional<std::string>& row, base::Instant now);
    bool takesClicks(base::Instant now) const { return !until || now >= *until; }
    // A view's clock reading (seconds, as the motion clock gives them) as an instant.
    static base::Instant at(double seconds);
    // A timer's wait from now until `until`, in whole milliseconds, at least 1.
    static int timerWait(base::Instant until, base::Instant now);

    // The pairing key's row, as every window words it: its title, its text and its buttons.
    static std::optional<std::string> keyRow(const morvit_receiver::ReceiverStatus& status);
};

// Keeps what a change moved from taking clicks for the same pause: a part of a window made
// anew in its place at another height moves every part after it, and a click aimed at what
// was there would land on what slid into its place (a row's answer, a switch, a command).
// Parts are ranked top to bottom by their owner.
struct MovedPartsPause {
    // The parts ranked after this one moved.
    std::optional<int> after;
    std::optional<base::Instant> until;

    // The part ranked `rank` was made anew at now, `before` high until then and `height` high
    // now (0: none). Returns when the parts after it take clicks again when this starts a
    // pause or moves its end; a later change during a pause also moves what the earlier one
    // did not reach.
    std::optional<base::Instant> resized(int rank, int before, int height, base::Instant now);
    bool takesClicks(int rank, base::Instant now) const {
        return !until || now >= *until || !after || rank <= *after;
    }
};

}  // namespace dirida_zurudidor::panel
