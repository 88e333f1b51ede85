#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Base/ClosedRange.h"
#include "Base/Time.h"
#include "DiridaZurudidor/Panel/PanelWindow.h"

namespace dirida_zurudidor::panel {

// When a press was made: at some instant of this span of the monotonic clock.
using PressTime = base::ClosedRange<base::Instant>;

// Where the tray panel has been since it opened, and when: at rest at one frame, or gliding
// (every frame it had on the way and the one it was heading for). A press elsewhere is judged
// by where the panel was when the press was made, not when the click monitor tells of it,
// which on a busy machine may be long after: a press aimed at where the panel was at any
// moment of a glide is aimed at the panel.
class GlideTrail {
public:
    // How long after it was made a press may be told of when it carries no time of its own:
    // such a press is taken as made at any moment of this span before it was told of.
    static constexpr base::Duration reportLate = base::Duration::milliseconds(1000);
    // How long after the program gives the window a frame the display server may still show
    // the one before (a window manager passes each frame on).
    static constexpr base::Duration shownLate = base::Duration::milliseconds(300);
    // How long the frames of a finished glide are kept: a press carrying its own time is judged
    // against where the panel was this long ago.
    static constexpr base::Duration kept = base::Duration::seconds(10);

    // The panel opened at `frame`; what came before is forgotten.
    void opened(base::Instant now, const ScreenRect& frame);
    // The frame changed at once, without a glide.
    void jumped(base::Instant now, const ScreenRect& frame);
    // A glide toward `target` began, or turned toward it.
    void glides(base::Instant now, const ScreenRect& target);
    // A frame the glide gave the window on its way.
    void framed(base::Instant now, const ScreenRect& frame);
    // The glide came to rest at `frame`.
    void rested(base::Instant now, const ScreenRect& frame);
    // The display server tells of the window at `frame`. A frame other than the rest frame
    // told of after the rest is one of the glide's the server still showed: the glide lasts,
    // for the presses' sake, until then, and until the server tells of the rest frame after
    // such a frame (or after any while the glide ran).
    void shown(base::Instant now, const ScreenRect& frame);
    bool moving() const;

    // Whether the panel covered `at` at some moment within `made`. A press made before the
    // panel opened is no press elsewhere on it: covered too.
    bool covered(ScreenPoint at, const PressTime& made) const;

    // The span a press told of at `now` was made in: its own time when the click monitor gives
    // one (no later than now), else the reportLate before now.
    static PressTime madeWithin(const std::optional<PressTime>& own, base::Instant now);

private:
    struct Span {
        base::Instant from;
        // None: the panel is still there (or still gliding).
        std::optional<base::Instant> until;
        ScreenRect covered;
        bool glide = false;
    };
    // Ends the present span at now and starts one at `frame`.
    void next(base::Instant now, const ScreenRect& frame, bool glide);
    // Drops spans that ended more than `kept` ago.
    void prune(base::Instant now);

    std::optional<base::Instant> openedAt_;
    std::vector<Span> spans_;
    // The server last told of a frame other than the rest frame.
    bool shownAway_ = false;
};

// What a press the click monitor tells of is, for the open panel: on it (in its frame now, or
// on the tray item, whose own action toggles it), held (elsewhere now, but where the panel was
// when the press was made: it lands on nothing), or a press elsewhere, which closes it.
enum class PressOutcome : std::uint8_t { onPanel, held, closes };
PressOutcome judgePress(ScreenPoint at, const ScreenRect& panel, const std::optional<ScreenRect>& item,
                        const GlideTrail& trail, const PressTime& made);

}  // namespace dirida_zurudidor::panel
