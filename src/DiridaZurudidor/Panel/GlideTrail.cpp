#include "DiridaZurudidor/Panel/GlideTrail.h"

#include <algorithm>

namespace dirida_zurudidor::panel {

void GlideTrail::opened(base::Instant now, const ScreenRect& frame) {
    openedAt_ = now;
    spans_ = {Span{now, std::nullopt, frame, false}};
    shownAway_ = false;
}

void GlideTrail::next(base::Instant now, const ScreenRect& frame, bool glide) {
    prune(now);
    if (!spans_.empty()) {
        spans_.back().until = now;
    }
    spans_.push_back({now, std::nullopt, frame, glide});
}

void GlideTrail::jumped(base::Instant now, const ScreenRect& frame) {
    next(now, frame, false);
}

void GlideTrail::glides(base::Instant now, const ScreenRect& target) {
    if (!moving()) {
        // The glide sets out from where the panel rests.
        const ScreenRect from = spans_.empty() ? target : spans_.back().covered;
        next(now, from, true);
    }
    spans_.back().covered = spans_.back().covered.united(target);
}

void GlideTrail::framed(base::Instant now, const ScreenRect& frame) {
    if (!moving()) {
        glides(now, frame);
        return;
    }
    spans_.back().covered = spans_.back().covered.united(frame);
}

void GlideTrail::rested(base::Instant now, const ScreenRect& frame) {
    // The glide gave the window the rest frame as its last.
    next(now, frame, false);
}

void GlideTrail::shown(base::Instant now, const ScreenRect& frame) {
    if (moving()) {
        // One of the glide's frames, as far as can be told yet.
        shownAway_ = true;
        return;
    }
    if (spans_.empty()) {
        return;
    }
    const bool away = frame != spans_.back().covered;
    if (away || shownAway_) {
        // The glide before the rest, as the server still showed it (or the window manager put
        // the window elsewhere, where the panel now is).
        const auto glide =
            std::ranges::find_if(spans_.rbegin(), spans_.rend(), [](const Span& span) { return span.glide; });
        if (glide != spans_.rend()) {
            glide->until = std::max(*glide->until, now);
            glide->covered = glide->covered.united(frame);
        }
    }
    shownAway_ = away;
}

bool GlideTrail::moving() const {
    return !spans_.empty() && spans_.back().glide && !spans_.back().until;
}

bool GlideTrail::covered(ScreenPoint at, const PressTime& made) const {
    if (openedAt_ && made.upperBound < *openedAt_) {
        return true;
    }
    return std::ranges::any_of(spans_, [&](const Span& span) {
        // The server shows a frame a moment after the program set it, and the one before
        // until then.
        const base::Instant end = span.until ? *span.until + shownLate : base::Instant::max();
        return span.from <= made.upperBound && end >= made.lowerBound && span.covered.contains(at);
    });
}

void GlideTrail::prune(base::Instant now) {
    // The present span has no end: it stays.
    std::erase_if(spans_,
                  [now](const Span& span) { return span.until && *span.until + shownLate + kept < now; });
}

PressTime GlideTrail::madeWithin(const std::optional<PressTime>& own, base::Instant now) {
    if (own && own->lowerBound <= now) {
        return {own->lowerBound, std::min(own->upperBound, now)};
    }
    return {now - reportLate, now};
}

PressOutcome judgePress(ScreenPoint at, const ScreenRect& panel, const std::optional<ScreenRect>& item,
                        const GlideTrail& trail, const PressTime& made) {
    if (!pressClosesPanel(at, panel, item)) {
        return PressOutcome::onPanel;
    }
    return trail.covered(at, made) ? PressOutcome::held : PressOutcome::closes;
}

}  // namespace dirida_zurudidor::panel
