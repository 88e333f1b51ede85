/*
 * Drives a tablet event sink from decoded pen packets. handle validates a packet into a sample,
 * lets the translator plan the actions, maps the position once and posts one event per action,
 * while the ownership record notes what may be held. A failed post abandons the rest of the plan
 * and goes to release, which works from that same record. Changed mapping settings wait while the
 * translator is in contact and are picked up after a packet's actions or during a release.
 */
#include "DuroroDavedCore/SpikePenOutput.h"

#include <algorithm>
#include <cmath>

namespace duroro_daved_core {

namespace {

// A touching pen never reports less than this, so a contact is always a press.
constexpr double minimumContactPressure = 0.02;

// Finiteness needs its own test: an infinite width would pass the > 0 check, and that check does
// not look at the origin. A candidate that passes also gives mappedSample nonzero divisors.
bool isUsable(const DisplayRect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height) &&
           r.width > 0 && r.height > 0;
}

}  // namespace

// Replaces lastSample for every event, even one whose post then fails, so a release acts at the
// newest position.
void OutputOwnership::willPost(const ProbeEvent& event) {
    lastSample = event.sample;
    if (event.action == ProbeAction::proximityEnter) {
        // Recorded on entry only, so a later release exits with the pointer that entered, even if
        // the translator has switched since.
        lastPointer = event.pointer;
        mayBeInProximity = true;
    } else if (event.action == ProbeAction::down) {
        buttonMayBeDown = true;
    }
}

// Runs for every post that returned without an error, whatever its SinkResult, so an up that was
// accepted but not counted as posted still clears the flag.
void OutputOwnership::didPost(ProbeAction action) {
    if (action == ProbeAction::up) {
        buttonMayBeDown = false;
    } else if (action == ProbeAction::proximityExit) {
        mayBeInProximity = false;
    }
}

// Changes no state: the flags fall in didPost, once the returned events have gone through. Without
// a sample no event has been handed over yet, so there is nothing to undo.
std::vector<ProbeEvent> OutputOwnership::releaseActions() const {
    std::vector<ProbeEvent> events;
    if (!lastSample) {
        return events;
    }
    PenSample lifted = *lastSample;
    lifted.pressure = 0;
    if (buttonMayBeDown) {
        events.push_back(ProbeEvent{ProbeAction::up, lifted, PenPointer::pen});
    }
    if (mayBeInProximity) {
        events.push_back(ProbeEvent{ProbeAction::proximityExit, lifted, lastPointer});
    }
    return events;
}

std::int64_t SpikePenOutput::Release::eventCount() const {
    // For example, 2 pen actions, 1 key event and 3 scroll events give 6.
    return static_cast<std::int64_t>(posted.size() + keys.posted.size()) + scrollEvents;
}

std::int64_t SpikePenOutput::Release::failureCount() const {
    return static_cast<std::int64_t>(failures.size() + keys.failures.size());
}

// An up in either list shows that a press was outstanding, so a failed up counts here just as a
// posted one does.
HeldInput SpikePenOutput::Release::releasedInput() const {
    const bool upPosted = std::ranges::find(posted, ProbeAction::up) != posted.end();
    const bool upFailed =
        std::ranges::any_of(failures, [](const ReleaseFailure& f) { return f.action == ProbeAction::up; });
    return HeldInput{upPosted || upFailed || keys.lifted.primaryButton, keys.lifted.secondaryButton,
                     keys.lifted.modifiers};
}

// usableTarget reads mapper_ and display_. Members are initialized in declaration order, so
// target_ must stay declared after both.
SpikePenOutput::SpikePenOutput(const DisplayRect& display, const tablet_mapping::MappingSettings& settings)
    : display_(display), mapper_(display.mapRect(), settings), target_(usableTarget()) {}

std::expected<PenSample, ProtocolValidationError> SpikePenOutput::sample(const SpikePacket& packet,
                                                                         const DisplayRect& r) {
    auto unit = tablet_protocol::NormalizedPoint::make(packet.x, packet.y);
    if (!unit) {
        return std::unexpected(unit.error());
    }
    const double nx = unit->x();
    const double ny = unit->y();
    // A contact at 0.005 becomes 0.02, one at 0.5 stays 0.5, and a hover at 0.5 becomes 0. A NaN
    // contact stays NaN, because std::max keeps its first argument when the comparison is false.
    const double pressure = packet.kind == SpikePacket::Kind::contact
                                ? std::max(static_cast<double>(packet.pressure), minimumContactPressure)
                                : 0.0;
    const TabletSpace space = TabletSpace::standard();
    const TabletPoint tabletPoint{space.coordinate(nx), space.coordinate(ny)};
    auto tilt = Tilt::make(packet.tiltX, packet.tiltY);
    if (!tilt) {
        return std::unexpected(tilt.error());
    }
    // With r.x = 0 and r.width = 1920, nx = 1 gives 1920, which is clamped to 1919. The tablet
    // point above keeps the unclamped fraction.
    const ScreenPoint location = clamp(ScreenPoint{r.x + r.width * nx, r.y + r.height * ny}, r);
    return PenSample::make(location, tabletPoint, pressure, *tilt, packet.rotationDegrees);
}

DisplayRect SpikePenOutput::usableTarget() const {
    const tablet_mapping::MapRect target = mapper_.targetRect();
    const DisplayRect candidate{target.x, target.y, target.width, target.height};
    return isUsable(candidate) ? candidate : display_;
}

// Replaces only the location and tablet point of s; pressure, tilt and rotation pass through
// unchanged.
PenSample SpikePenOutput::mappedSample(const SpikePacket& packet, const PenSample& s, base::Instant now,
                                       TabletEventSink& sink) {
    const tablet_mapping::MapPoint unit{packet.x, packet.y};
    tablet_mapping::MapPoint point;
    if (packet.kind == SpikePacket::Kind::exitProximity) {
        // Leaving proximity must not move a relative cursor.
        point = mapper_.peek(unit);
    } else {
        // Handed over as a callable, so the sink is asked only if the mapper calls it. A pointer
        // that is not finite counts as unknown.
        auto seed = [&sink]() -> std::optional<tablet_mapping::MapPoint> {
            const std::optional<ScreenPoint> location = sink.pointerLocation();
            if (!location || !std::isfinite(location->x) || !std::isfinite(location->y)) {
                return std::nullopt;
            }
            return tablet_mapping::MapPoint{location->x, location->y};
        };
        point = mapper_.map(unit, packet.kind == SpikePacket::Kind::contact, now, seed);
    }
    const DisplayRect r = targetRect();
    const ScreenPoint clamped = clamp(ScreenPoint{point.x, point.y}, r);
    const TabletSpace space = TabletSpace::standard();
    // Recomputed from the clamped point so that both positions agree: with r.x = 100 and r.width =
    // 400, a clamped x of 300 gives 200 / 400 = 0.5.
    const TabletPoint tabletPoint{space.coordinate((clamped.x - r.x) / r.width),
                                  space.coordinate((clamped.y - r.y) / r.height)};
    // Clamping lets NaN through, so a NaN point from the mapper is caught here and the unmapped
    // sample is used instead.
    const bool usable = std::isfinite(clamped.x) && std::isfinite(clamped.y) && std::isfinite(s.pressure) &&
                        s.pressure >= 0 && s.pressure <= 1 && std::isfinite(s.rotationDegrees);
    if (!usable) {
        return s;
    }
    PenSample mapped = s;
    mapped.location = clamped;
    mapped.tabletPoint = tabletPoint;
    return mapped;
}

SpikePenOutput::Outcome SpikePenOutput::handle(const SpikePacket& packet, base::Instant now,
                                               TabletEventSink& sink) {
    const auto s = sample(packet, display_);
    // Returns before the translator sees the packet, so an invalid one changes neither the phase
    // nor lastAcceptedAt_.
    if (!s) {
        return Outcome::invalid();
    }
    return handle(packet, *s, now, sink);
}

SpikePenOutput::Outcome SpikePenOutput::handle(const SpikePacket& packet, const PenSample& s,
                                               base::Instant now, TabletEventSink& sink) {
    // Read before translate, which may switch the pointer; the exit case below needs the old one.
    const PenPointer previousPointer = translator_.pointer;
    const SpikeTranslator::Outcome translated = translator_.translate(packet);
    const auto* planned = std::get_if<SpikeTranslator::Outcome::Actions>(&translated.value());
    // A stale packet leaves lastAcceptedAt_ alone, so a stream of them does not hold off
    // releaseIfQuiet.
    if (planned == nullptr) {
        return Outcome::stale();
    }
    lastAcceptedAt_ = now;
    // Mapped once, outside the loop: map can move a relative cursor, and calling it for each
    // action would apply the same movement again.
    const PenSample m = mappedSample(packet, s, now, sink);
    lastSample_ = m;

    std::int64_t posted = 0;
    for (ProbeAction action : planned->actions) {
        ProbeEvent event{action, m, translator_.pointer};
        switch (action) {
            case ProbeAction::down:
            case ProbeAction::drag:
                lastPressed_ = m;
                break;
            case ProbeAction::up:
                // An up caused by anything but a lift lands where the pen was last pressed.
                if (lastPressed_ && packet.kind != SpikePacket::Kind::lift) {
                    event.sample = *lastPressed_;
                }
                event.sample.pressure = 0;
                break;
            case ProbeAction::proximityExit:
                // An exit after a pointer switch still names the old end.
                event.sample.pressure = 0;
                event.pointer = previousPointer;
                break;
            case ProbeAction::proximityEnter:
            case ProbeAction::hover:
                event.sample.pressure = 0;
                break;
        }
        // Placed after the switch so that the record holds the corrected sample and pointer, and
        // before the post so that a failing down is still released.
        ownership_.willPost(event);
        const SinkOutcome result = sink.post(event);
        if (!result) {
            // If a down fails, buttonMayBeDown is already true, so this release tries an up, and
            // then an exit if proximity was entered.
            Release released = release(sink);
            applyPendingMapping();
            return Outcome::postFailed(action, std::move(released));
        }
        if (*result == SinkResult::posted) {
            ++posted;
        }
        ownership_.didPost(action);
    }
    applyPendingMapping();
    return Outcome::delivered(planned->actions, posted);
}

SpikePenOutput::Release SpikePenOutput::release(TabletEventSink& sink) {
    // Comes first because applyPendingMapping reads the phase this leaves behind and does nothing
    // during contact.
    translator_.release();
    applyPendingMapping();
    Release result;
    // The list is a separate copy, so willPost and didPost may change the ownership while it is
    // walked. A failed up does not keep the exit from being tried.
    for (const ProbeEvent& event : ownership_.releaseActions()) {
        ownership_.willPost(event);
        const SinkOutcome outcome = sink.post(event);
        if (!outcome) {
            // The flags stay up so that the next release tries again.
            result.failures.push_back(ReleaseFailure{event.action, outcome.error().describe()});
            continue;
        }
        if (*outcome == SinkResult::posted) {
            result.posted.push_back(event.action);
        }
        ownership_.didPost(event.action);
    }
    return result;
}

std::optional<SpikePenOutput::Release> SpikePenOutput::releaseIfQuiet(base::Instant now, base::Duration quiet,
                                                                      TabletEventSink& sink) {
    // The first time comparison keeps a now at or before the last packet from counting as quiet.
    // The limit is strict: with quiet at 0.5 s, a gap of exactly 0.5 s releases nothing.
    if (mayHoldSomething() && lastAcceptedAt_ < now && now - lastAcceptedAt_ > quiet) {
        return release(sink);
    }
    return std::nullopt;
}

// The phase counts too: with both flags down but the pen still near, a release posts nothing yet
// still resets the translator.
bool SpikePenOutput::mayHoldSomething() const {
    return ownership_.buttonMayBeDown || ownership_.mayBeInProximity ||
           translator_.phase != PenPhase::outOfProximity;
}

void SpikePenOutput::applyPendingMapping() {
    if (translator_.phase == PenPhase::contact) {
        return;
    }
    if (translator_.phase == PenPhase::outOfProximity) {
        mapper_.dropAnchor();
    }
    // Taking changed settings drops the anchor too.
    if (mapper_.applyPending()) {
        // target_ is a cached copy; without this line, later points would be clamped into the old
        // rectangle.
        target_ = usableTarget();
    }
}

bool SpikePenOutput::setMapping(const tablet_mapping::MappingSettings& settings) {
    // Settings held back by contact are taken later by applyPendingMapping, which both handle and
    // release call.
    const bool taken = mapper_.update(settings, translator_.phase == PenPhase::contact);
    target_ = usableTarget();
    return taken;
}

}  // namespace duroro_daved_core
