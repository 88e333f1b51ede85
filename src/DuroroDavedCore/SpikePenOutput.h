#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Base/Time.h"

#include "DuroroDavedCore/PenModel.h"
#include "DuroroDavedCore/SpikePacket.h"
#include "DuroroDavedCore/SpikeTranslator.h"
#include "DuroroDavedCore/SyntheticRelease.h"
#include "DuroroDavedCore/TabletEventSink.h"
#include "TabletMapping/MappingSettings.h"
#include "TabletMapping/PenMapper.h"

namespace duroro_daved_core {

// What the Mac may believe is held. Flags rise before a post and fall only after a
// successful one, so they err towards "may still be held".
struct OutputOwnership {
    bool buttonMayBeDown = false;
    bool mayBeInProximity = false;
    // The sample of the last event handed to the sink.
    std::optional<PenSample> lastSample;
    // The pointer of the last proximity enter.
    PenPointer lastPointer = PenPointer::pen;

    void willPost(const ProbeEvent& event);
    void didPost(ProbeAction action);
    // An up when the button may be down, then an exit when the pen may be in proximity.
    std::vector<ProbeEvent> releaseActions() const;

    bool operator==(const OutputOwnership&) const = default;
};

struct ReleaseFailure {
    ProbeAction action;
    // The error's printable description.
    std::string reason;
    bool operator==(const ReleaseFailure&) const = default;
};

// Turns accepted pen packets into posted tablet events, and can always let go of what
// it may hold.
class SpikePenOutput {
public:
    struct Release {
        std::vector<ProbeAction> posted;
        std::vector<ReleaseFailure> failures;
        // Empty when the pen output alone releases; the receiver core fills it.
        SyntheticOutputRelease keys;
        std::int64_t scrollEvents = 0;

        std::int64_t eventCount() const;
        std::int64_t failureCount() const;
        HeldInput releasedInput() const;

        bool operator==(const Release&) const = default;
    };

    class Outcome {
    public:
        struct Delivered {
            PenActions actions;
            std::int64_t posted;
            bool operator==(const Delivered&) const = default;
        };
        struct PostFailed {
            ProbeAction action;
            Release release;
            bool operator==(const PostFailed&) const = default;
        };
        struct Invalid {
            bool operator==(const Invalid&) const = default;
        };
        struct Stale {
            bool operator==(const Stale&) const = default;
        };
        using Value = std::variant<Delivered, PostFailed, Invalid, Stale>;

        static Outcome delivered(PenActions actions, std::int64_t posted) {
            return Outcome(std::in_place_type<Delivered>, Delivered{actions, posted});
        }
        static Outcome postFailed(ProbeAction action, Release release) {
            return Outcome{PostFailed{action, std::move(release)}};
        }
        static Outcome invalid() { return Outcome{Invalid{}}; }
        static Outcome stale() { return Outcome{Stale{}}; }

        const Value& value() const { return value_; }
        bool operator==(const Outcome&) const = default;

    private:
        explicit Outcome(Value value) : value_(std::move(value)) {}
        template <class C>
        Outcome(std::in_place_type_t<C> type, C value) : value_(type, std::move(value)) {}
        Value value_;
    };

    SpikePenOutput(const DisplayRect& display, const tablet_mapping::MappingSettings& settings);

    // The packet as a validated sample scaled into r (before mapping).
    static std::expected<PenSample, ProtocolValidationError> sample(const SpikePacket& packet,
                                                                    const DisplayRect& r);
    // Into r.x ... r.x + max(r.width - 1, 0), y likewise; the far edges are never reached.
    static ScreenPoint clamp(ScreenPoint point, const DisplayRect& into) {
        return ScreenPoint{clampAxis(point.x, into.x, into.width), clampAxis(point.y, into.y, into.height)};
    }

    Outcome handle(const SpikePacket& packet, base::Instant now, TabletEventSink& sink);
    // The same for a packet whose sample the caller has made already: sampled is
    // sample(packet, display()).
    Outcome handle(const SpikePacket& packet, const PenSample& sampled, base::Instant now,
                   TabletEventSink& sink);
    Release release(TabletEventSink& sink);
    // Releases when something may be held and the last packet is more than quiet old.
    std::optional<Release> releaseIfQuiet(base::Instant now, base::Duration quiet, TabletEventSink& sink);
    bool mayHoldSomething() const;
    // Outside contact: drops the relative anchor when out of proximity and takes waiting settings.
    void applyPendingMapping();
    // True when the settings took effect at once; otherwise they wait until the pen is up.
    bool setMapping(const tablet_mapping::MappingSettings& settings);
    void forgetSequence() { translator_.forgetSequence(); }
    // The rectangle mapped samples are clamped into.
    const DisplayRect& targetRect() const { return target_; }

    const DisplayRect& display() const { return display_; }
    const SpikeTranslator& translator() const { return translator_; }
    const OutputOwnership& ownership() const { return ownership_; }
    const tablet_mapping::PenMapper& mapper() const { return mapper_; }
    base::Instant lastAcceptedAt() const { return lastAcceptedAt_; }
    const std::optional<PenSample>& lastPressed() const { return lastPressed_; }
    const std::optional<PenSample>& lastSample() const { return lastSample_; }

    bool operator==(const SpikePenOutput&) const = default;

private:
    static double clampAxis(double value, double origin, double size) {
        const double last = origin + std::max(size - 1, 0.0);
        // NaN passes through unchanged and is refused by the sample checks.
        double c = value < origin ? origin : value;
        return c > last ? last : c;
    }
    // The mapper's target rectangle when usable, else the display: made again whenever the
    // mapper's settings may have changed.
    DisplayRect usableTarget() const;

    PenSample mappedSample(const SpikePacket& packet, const PenSample& sample, base::Instant now,
                           TabletEventSink& sink);

    DisplayRect display_;
    SpikeTranslator translator_;
    OutputOwnership ownership_;
    tablet_mapping::PenMapper mapper_;
    base::Instant lastAcceptedAt_;
    std::optional<PenSample> lastPressed_;
    std::optional<PenSample> lastSample_;
    DisplayRect target_;
};

}  // namespace duroro_daved_core
