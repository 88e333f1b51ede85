// Construction, endpoints, release of everything held and the periodic step.

#include "DuroroDavedCore/SpikeReceiverCore.h"

#include <algorithm>
#include <utility>

#include "DuroroDavedCore/SpikeReceiverCoreInstances.h"

namespace duroro_daved_core {

// Sets up the receiver and follows endpoints from admission to removal, letting go of what they
// hold when they leave. The constructor keeps a pointer to the sink, which must outlive the
// receiver. Eviction, removal and idleness all go through forget, which drops an endpoint's
// records but leaves its keys to the caller. releaseAll lifts pen, keys and scroll together, while
// releaseKeysOf lifts keys alone and stores the result for takeAdmissionRelease. tick has to be
// called regularly, as it drives idle eviction, running scrolls and the quiet release.
template <SpikeEndpointID ID>
SpikeReceiverCore<ID>::SpikeReceiverCore(TabletEventSink& sink, const SpikeReceiverLimits& limits, double x,
                                         double y, double width, double height,
                                         const std::set<std::string>& allowedApps)
    : limits_(limits),
      sink_(&sink),
      arbiter_(limits),
      pen_(DisplayRect{x, y, width, height}, tablet_mapping::MappingSettings::defaultValue()),
      scroll_(limits.scroll),
      keyLimiter_(limits.keyAction),
      allowedChords_(KeyChord::defaultAllowed()),
      launchLimiter_(limits.launch),
      catalogLimiter_(limits.catalog),
      mappingReplyLimiter_(limits.mappingReply),
      appKeyEditLimiter_(limits.appKeyEdit),
      appListLimiter_(limits.appList),
      appIconLimiter_(limits.appIcon),
      typer_(limits.typing),
      frontAppReplyLimiter_(limits.frontAppReply) {
    // Goes through the setter so that the starting list is filtered like later ones.
    setAllowedApps(allowedApps);
}

// Leaves arbiter_, keys_ and keysOwner_ alone; each caller settles those itself. An endpoint
// without records is fine, since erasing a missing key does nothing.
template <SpikeEndpointID ID>
void SpikeReceiverCore<ID>::forget(const ID& endpoint) {
    peers_.erase(endpoint);
    mappings_.erase(endpoint);
    // cancelAll takes no endpoint, so it may run only when the departing one owns the typing.
    // Otherwise another endpoint's text would be lost.
    if (sameEndpoint(typingOwner_, endpoint)) {
        typer_.cancelAll();
        typingOwner_.reset();
    }
    frontAppWatchers_.erase(endpoint);
    awayWatchers_.erase(endpoint);
}

// Keeps the two totals in step: a count of 3 raises both by 3. releaseAll and beginSession update
// the totals themselves and must not call this as well.
template <SpikeEndpointID ID>
void SpikeReceiverCore<ID>::addScrollEvents(std::int64_t count) {
    stats_.scrollEvents += count;
    stats_.posted += count;
}

// Admitting one endpoint may evict another. Keys lifted from the evicted one are not part of the
// returned Admission; the caller collects them with takeAdmissionRelease.
template <SpikeEndpointID ID>
auto SpikeReceiverCore<ID>::admit(const ID& endpoint, base::Instant now, SpikeLinkRoute route) -> Admission {
    Admission admission = arbiter_.admit(endpoint, route, now);
    if (const auto* admitted = std::get_if<typename Admission::Admitted>(&admission.value())) {
        if (admitted->evicting) {
            // An evicted endpoint's queued texts must not go on typing for it.
            forget(*admitted->evicting);
            // Relies on forget leaving keysOwner_ set, which is how the evicted endpoint is
            // recognised as the owner.
            releaseKeysOf(*admitted->evicting);
        }
    }
    return admission;
}

template <SpikeEndpointID ID>
void SpikeReceiverCore<ID>::releaseKeysOf(const ID& evicted) {
    if (!sameEndpoint(keysOwner_, evicted)) {
        return;
    }
    // Keys it holds would otherwise stay down until the quiet release; the controller's
    // pen is not its to let go.
    if (keysHold()) {
        SyntheticOutput::Release keys = keys_.releaseAll(*sink_);
        stats_.posted += static_cast<std::int64_t>(keys.posted.size());
        // A release from an earlier admission may not have been taken yet, so new events are
        // appended to it: 2 waiting and 3 new are handed over as 5.
        if (!admissionRelease_) {
            admissionRelease_ = Release{};
        }
        Release& release = *admissionRelease_;
        release.keys.posted.insert(release.keys.posted.end(), keys.posted.begin(), keys.posted.end());
        release.keys.failures.insert(release.keys.failures.end(), keys.failures.begin(), keys.failures.end());
        // Not merged like the lists: the latest release decides.
        release.keys.lifted = keys.lifted;
    }
    // Also reached when nothing was held, to clear a leftover owner. If something is still down
    // after the attempt, the owner stays on record.
    if (!keysHold()) {
        keysOwner_.reset();
    }
}

// std::exchange is needed because moving from an optional leaves it engaged, and the same release
// could then be handed out twice.
template <SpikeEndpointID ID>
auto SpikeReceiverCore<ID>::takeAdmissionRelease() -> std::optional<Release> {
    return std::exchange(admissionRelease_, std::nullopt);
}

// Returns a release when the arbiter's remove calls for one or when the endpoint owns keys that
// are still down. In other cases there is nothing to report.
template <SpikeEndpointID ID>
auto SpikeReceiverCore<ID>::removeEndpoint(const ID& endpoint) -> std::optional<Release> {
    forget(endpoint);
    if (arbiter_.remove(endpoint)) {
        return releaseAll();
    }
    if (sameEndpoint(keysOwner_, endpoint)) {
        if (keysHold()) {
            // Wider than the keys: pen and scroll output is let go too.
            return releaseAll();
        }
        keysOwner_.reset();
    }
    return std::nullopt;
}

// Drops from as controller so that control is free for to. It does not install to itself, and it
// returns false without changing anything when a condition is not met.
template <SpikeEndpointID ID>
bool SpikeReceiverCore<ID>::moveEndpoint(const ID& from, const ID& to, std::uint32_t sequence) {
    if (from == to || !sameEndpoint(arbiter_.active(), from) || !isTracked(to)) {
        return false;
    }
    const SpikeTranslator& translator = pen_.translator();
    // A stroke in progress must not be split between two endpoints, and a sequence number the pen
    // would reject as stale must not cost the controller its place.
    if (translator.phase == PenPhase::contact || !translator.wouldAccept(sequence)) {
        return false;
    }
    return arbiter_.dropController(from);
}

// Empty both when nobody is in control and when the controller has no peer info on record.
template <SpikeEndpointID ID>
std::optional<link_framing::PeerInfo> SpikeReceiverCore<ID>::controllerPeer() const {
    const std::optional<ID>& active = arbiter_.active();
    if (!active) {
        return std::nullopt;
    }
    auto found = peers_.find(*active);
    if (found == peers_.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Enabling posts nothing. Disabling returns a release if something was held, and the flag stops
// further input until it is set again.
template <SpikeEndpointID ID>
auto SpikeReceiverCore<ID>::setInputEnabled(bool enabled) -> std::optional<Release> {
    inputEnabled_ = enabled;
    if (enabled) {
        return std::nullopt;
    }
    // Called apart from releaseAll because holdsSomething does not cover queued text, which has to
    // stop even when nothing is held.
    interruptTyping();
    if (holdsSomething()) {
        return releaseAll();
    }
    return std::nullopt;
}

template <SpikeEndpointID ID>
bool SpikeReceiverCore<ID>::holdsSomething() const {
    return pen_.mayHoldSomething() || keysHold() || scroll_.isActive();
}

// Lets go of output without ending the session: the arbiter's controller and the sequence numbers
// are not reset here.
template <SpikeEndpointID ID>
auto SpikeReceiverCore<ID>::releaseAll() -> Release {
    interruptTyping();
    Release release = pen_.release(*sink_);
    release.keys = keys_.releaseAll(*sink_);
    release.scrollEvents = scroll_.end(*sink_);
    stats_.scrollEvents += release.scrollEvents;
    if (!keysHold()) {
        keysOwner_.reset();
    }
    // Counted after the keys and scroll events are filled in, so that eventCount sees the whole
    // release.
    stats_.posted += release.eventCount();
    return release;
}

// Evicts idle endpoints first, then advances scrolling, then checks for quiet output. A release
// caused by an eviction returns early, as releaseAll has already ended the scroll and let go of
// pen and keys.
template <SpikeEndpointID ID>
auto SpikeReceiverCore<ID>::tick(base::Instant now) -> Tick {
    const typename Arbiter::IdleEviction eviction = arbiter_.evictIdle(now);
    Tick result{eviction.evicted, std::nullopt};
    // Gathered over the loop and acted on afterwards, so several evictions in one tick lead to at
    // most one releaseAll.
    bool keysOwnerEvicted = false;
    for (const ID& endpoint : eviction.evicted) {
        forget(endpoint);
        keysOwnerEvicted = keysOwnerEvicted || sameEndpoint(keysOwner_, endpoint);
    }
    if (eviction.controllerEvicted && holdsSomething()) {
        result.release = releaseAll();
        return result;
    }
    // Covers an owner that was not the controller, and also a controller that was evicted while
    // nothing was held.
    if (keysOwnerEvicted) {
        if (keysHold()) {
            result.release = releaseAll();
            return result;
        }
        // Nothing is held for it any more; the owner must not outlive the endpoint.
        keysOwner_.reset();
    }

    // These events go to the counters but are not part of the returned release.
    addScrollEvents(scroll_.tick(now, *sink_));

    std::optional<Release> release = pen_.releaseIfQuiet(now, limits_.quietRelease, *sink_);
    if (std::optional<SyntheticOutput::Release> keyRelease =
            keys_.releaseIfQuiet(now, limits_.quietRelease, *sink_)) {
        // Pen and keys go quiet independently. When the keys alone are released, an empty Release
        // is made to carry them.
        if (!release) {
            release = Release{};
        }
        release->keys = std::move(*keyRelease);
        if (!keysHold()) {
            keysOwner_.reset();
        }
    }
    if (release) {
        stats_.posted += release->eventCount();
    }
    result.release = std::move(release);
    return result;
}

// This file's members, for every endpoint key in use.
#define INSTANTIATE(ID)                                                                                      \
    template SpikeReceiverCore<ID>::SpikeReceiverCore(TabletEventSink&, const SpikeReceiverLimits&, double,  \
                                                      double, double, double, const std::set<std::string>&); \
    template void SpikeReceiverCore<ID>::forget(const ID&);                                                  \
    template void SpikeReceiverCore<ID>::releaseKeysOf(const ID&);                                           \
    template void SpikeReceiverCore<ID>::addScrollEvents(std::int64_t);                                      \
    template SpikeReceiverCore<ID>::Admission SpikeReceiverCore<ID>::admit(const ID&, base::Instant,         \
                                                                           SpikeLinkRoute);                  \
    template std::optional<SpikeReceiverCore<ID>::Release> SpikeReceiverCore<ID>::takeAdmissionRelease();    \
    template std::optional<SpikeReceiverCore<ID>::Release> SpikeReceiverCore<ID>::removeEndpoint(const ID&); \
    template bool SpikeReceiverCore<ID>::moveEndpoint(const ID&, const ID&, std::uint32_t);                  \
    template std::optional<link_framing::PeerInfo> SpikeReceiverCore<ID>::controllerPeer() const;            \
    template std::optional<SpikeReceiverCore<ID>::Release> SpikeReceiverCore<ID>::setInputEnabled(bool);     \
    template bool SpikeReceiverCore<ID>::holdsSomething() const;                                             \
    template SpikeReceiverCore<ID>::Release SpikeReceiverCore<ID>::releaseAll();                             \
    template SpikeReceiverCore<ID>::Tick SpikeReceiverCore<ID>::tick(base::Instant);
// addScrollEvents is listed although it is a small helper, because handlePen calls it from another
// source file and needs the symbol at link time.
SPIKE_RECEIVER_CORE_FOR_EACH_ENDPOINT(INSTANTIATE)
#undef INSTANTIATE

}  // namespace duroro_daved_core
