#pragma once

#include "Base/Time.h"
// The receiver core: the one place that decides for everything the connected iPads send.
//
// What its owner (the receiver service, on its one serial queue) must do:
// - Endpoints: admit(endpoint, now, route) when a link to an iPad is established; then
//   takeAdmissionRelease(), since an admission that evicts the endpoint owning held keys
//   releases them at once. removeEndpoint(endpoint) when a link ends. moveEndpoint when an
//   iPad's pen moves to another of its links.
// - Payloads: handle(payload, endpoint, now) for every payload received, then act on the
//   DatagramResult it returns (send the reply it names, open the app, run the shortcut, ...).
//   peekPenPacket, peekMappedPoint and peekScrollPoint answer without changing anything.
// - Time: tick(now) every 0.1 s (idle eviction, quiet releases, the quiet end of a gesture).
//   stepTyping(now, observed) while text is queued and again at the TypingStep's nextAt;
//   stepScrollMomentum(now) while momentum runs and again at the MomentumStep's nextAt.
// - Afterwards, take what the calls left for it: takeAdmissionRelease(),
//   takeTypingInterruption() (texts cut short, to report to their endpoint) and
//   takeRefusedChord() (a chord to offer the user).
// - Settings: setInputEnabled, setAllowedApps/Shortcuts/Chords, setDisplays,
//   setDisplayTarget, setCatalogRevision, setFrontApp, setNaturalScrolling as they change;
//   stop() when the receiver stops.
// It never reads a clock or sends a link message; every release it makes is returned, and
// whatever it posts goes through the one sink it was built with.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "DuroroDavedCore/KeyChord.h"
#include "DuroroDavedCore/PenModel.h"
#include "DuroroDavedCore/ScrollOutput.h"
#include "DuroroDavedCore/SpikeCommand.h"
#include "DuroroDavedCore/SpikeControllerArbiter.h"
#include "DuroroDavedCore/SpikePacket.h"
#include "DuroroDavedCore/SpikePenOutput.h"
#include "DuroroDavedCore/SpikeReceiverLimits.h"
#include "DuroroDavedCore/SpikeReceiverResults.h"
#include "DuroroDavedCore/SyntheticOutput.h"
#include "DuroroDavedCore/SystemSuspension.h"
#include "DuroroDavedCore/TabletEventSink.h"
#include "DuroroDavedCore/TextTyper.h"
#include "LinkFraming/FrontApp.h"
#include "LinkFraming/MappingConfig.h"
#include "LinkFraming/PeerInfo.h"
#include "LinkFraming/ScrollGesture.h"
#include "TabletMapping/MapGeometry.h"
#include "TabletMapping/MappingSettings.h"

namespace duroro_daved_core {

// The receiver core's rules and geometry that do not depend on its endpoint type.
struct SpikeReceiverSupport {
    SpikeReceiverSupport() = delete;

    static bool isAcceptableApp(std::string_view bundleID);
    static bool isAcceptableShortcut(std::string_view name);
    static bool isAcceptableChord(const KeyChord& chord);
    // User-perceived characters (extended grapheme clusters); 0 for ill-formed UTF-8.
    static std::int64_t characterCount(std::string_view text);

    // The pen's last sample while it is near the screen, else the pointer clamped into
    // the pen's target rectangle with pressure, tilt and rotation 0.
    static std::optional<PenSample> secondaryClickLocation(const SpikePenOutput& pen, TabletEventSink& sink);
    // Where a gesture acts: in Display mode the fingers' point mapped and clamped into the
    // target; otherwise the pen's last sample (unless ignored) or the pointer.
    static std::optional<ScreenPoint> scrollLocation(const SpikePenOutput& pen, bool displayMode,
                                                     const link_framing::ScrollGesture& gesture,
                                                     bool ignoringPen, TabletEventSink& sink);
    // The size of the area the surface maps onto, from the mapper's latest settings.
    static std::optional<link_framing::MappingTarget> mappingTarget(const SpikePenOutput& pen);
    // A scale only when both sides are finite and greater than 0.
    static std::optional<ScrollOutput::Scale> scale(double x, double y);
    // The settings a configuration asks for, placed and, in Display mode, retargeted.
    static tablet_mapping::MappingSettings mappingSettings(
        const std::optional<link_framing::MappingConfig>& config,
        const tablet_mapping::MappingPlacement& placement,
        const std::optional<tablet_mapping::MapRect>& allDisplays,
        const std::optional<tablet_mapping::MapRect>& displayTarget);
};

// Generic over the endpoint key; compiled for the key types listed in
// SpikeReceiverCoreInstances.h.
template <SpikeEndpointID ID>
class SpikeReceiverCore {
public:
    using IgnoreReason = SpikeIgnoreReason;
    using Stats = SpikeReceiverStats;
    using NewSession = SpikeNewSession<ID>;
    using TypingInterruption = SpikeTypingInterruption<ID>;
    using TypingStep = SpikeTypingStep;
    using MomentumStep = SpikeMomentumStep;
    using Tick = SpikeTick<ID>;
    using DatagramResult = SpikeDatagramResult<ID>;
    using Arbiter = SpikeControllerArbiter<ID>;
    using Admission = typename Arbiter::Admission;
    using Release = SpikePenOutput::Release;

    // The main display rectangle is taken as given; the pen output copes with a broken one.
    SpikeReceiverCore(TabletEventSink& sink, const SpikeReceiverLimits& limits, double x, double y,
                      double width, double height, const std::set<std::string>& allowedApps);

    // Endpoints and control.
    // An admission that evicts the endpoint owning held keys releases those keys at once;
    // the owner takes that release afterwards.
    Admission admit(const ID& endpoint, base::Instant now, SpikeLinkRoute route);
    std::optional<Release> takeAdmissionRelease();
    std::optional<Release> removeEndpoint(const ID& endpoint);
    bool moveEndpoint(const ID& from, const ID& to, std::uint32_t sequence);
    std::optional<link_framing::PeerInfo> controllerPeer() const;
    std::optional<Release> setInputEnabled(bool enabled);
    bool holdsSomething() const;

    // Payloads and the pen path.
    DatagramResult handle(std::span<const std::uint8_t> payload, const ID& endpoint, base::Instant now);
    NewSession beginSession(const ID& endpoint, const std::optional<ID>& replacing);
    std::optional<SpikePacket> peekPenPacket(std::span<const std::uint8_t> payload, const ID& endpoint,
                                             base::Instant now) const;
    ScreenPoint peekMappedPoint(const SpikePacket& packet) const;

    // Command packets and allow lists.
    DatagramResult handleCommand(const SpikeCommand& command, const ID& endpoint, base::Instant now);
    void setAllowedApps(const std::set<std::string>& apps);
    void setAllowedShortcuts(const std::set<std::string>& shortcuts);
    void setAllowedChords(const std::unordered_set<KeyChord>& chords);
    std::optional<KeyChord> takeRefusedChord();
    bool isChordAllowed(const KeyChord& chord) const;
    static bool isAcceptableApp(std::string_view bundleID) {
        return SpikeReceiverSupport::isAcceptableApp(bundleID);
    }
    static bool isAcceptableShortcut(std::string_view name) {
        return SpikeReceiverSupport::isAcceptableShortcut(name);
    }
    static bool isAcceptableChord(const KeyChord& chord) {
        return SpikeReceiverSupport::isAcceptableChord(chord);
    }
    std::optional<PenSample> secondaryClickLocation() const {
        return SpikeReceiverSupport::secondaryClickLocation(pen_, *sink_);
    }

    // Catalog, front application and Mac-away notices.
    std::vector<ID> setCatalogRevision(std::uint32_t revision, base::Instant now);
    bool mayReceiveCatalog(const ID& endpoint, base::Instant now);
    std::vector<ID> setFrontApp(const std::optional<std::string>& bundleID, base::Instant now);
    std::vector<ID> awayNoticeTargets();

    // Release and the periodic step.
    Release releaseAll();
    Release stop() { return releaseAll(); }
    Tick tick(base::Instant now);

    // Displays and mapping.
    std::optional<Release> setDisplays(double x, double y, double width, double height,
                                       const std::optional<tablet_mapping::MapRect>& allDisplays);
    bool setDisplayTarget(const std::optional<tablet_mapping::MapRect>& target);
    bool applyMapping(const std::optional<link_framing::MappingConfig>& config);
    std::optional<link_framing::MappingTarget> mappingTarget() const {
        return SpikeReceiverSupport::mappingTarget(pen_);
    }
    const tablet_mapping::MappingSettings& latestMappingSettings() const {
        return pen_.mapper().latestSettings();
    }
    tablet_mapping::MappingPlacement placementValue() const { return placement_; }

    // Typed text and scroll gestures.
    TypingStep stepTyping(base::Instant now, const SystemSuspension::Observed& observed);
    std::optional<TypingInterruption> takeTypingInterruption();
    void interruptTyping();
    bool typingBlocked() const;
    std::optional<ScreenPoint> peekScrollPoint(std::span<const std::uint8_t> payload, const ID& endpoint,
                                               base::Instant now) const;
    MomentumStep stepScrollMomentum(base::Instant now);
    void setNaturalScrolling(bool natural) { scroll_.setNatural(natural); }

    // The state, read-only.
    const SpikeReceiverLimits& limits() const { return limits_; }
    TabletEventSink& sink() const { return *sink_; }
    const Arbiter& arbiter() const { return arbiter_; }
    const SpikePenOutput& pen() const { return pen_; }
    const ScrollOutput& scroll() const { return scroll_; }
    // What the key output may still hold down: the secondary button and the modifiers.
    HeldInput keysMayBeHeld() const { return keys_.mayBeHeld(); }
    const std::optional<ID>& keysOwner() const { return keysOwner_; }
    const std::unordered_set<KeyChord>& allowedChords() const { return allowedChords_; }
    const std::set<std::string>& allowedShortcuts() const { return allowedShortcuts_; }
    const TextTyper& typer() const { return typer_; }
    const std::optional<ID>& typingOwner() const { return typingOwner_; }
    const std::unordered_set<ID>& frontAppWatchers() const { return frontAppWatchers_; }
    const link_framing::FrontApp& frontApp() const { return frontApp_; }
    const std::unordered_set<ID>& awayWatchers() const { return awayWatchers_; }
    const Stats& stats() const { return stats_; }
    const std::set<std::string>& allowedApps() const { return allowedApps_; }
    bool inputEnabled() const { return inputEnabled_; }
    const std::unordered_map<ID, link_framing::PeerInfo>& peers() const { return peers_; }
    const std::unordered_map<ID, link_framing::MappingConfig>& mappings() const { return mappings_; }
    const std::optional<tablet_mapping::MapRect>& allDisplays() const { return allDisplays_; }
    const std::optional<link_framing::MappingConfig>& appliedConfig() const { return appliedConfig_; }

private:
    bool keysHold() const { return keys_.anythingMayBeDown(); }
    bool isTracked(const ID& endpoint) const { return arbiter_.routeOf(endpoint).has_value(); }
    bool mayControl(const ID& endpoint, base::Instant now) const {
        return arbiter_.mayControl(endpoint, now);
    }
    static bool sameEndpoint(const std::optional<ID>& held, const ID& endpoint) {
        return held && *held == endpoint;
    }
    // Tracked endpoints, in the arbiter's order, for which keep holds.
    template <class Keep>
    std::vector<ID> trackedWhere(Keep keep) const;
    // Drops what the core keeps about an endpoint that left; its queued texts vanish unreported.
    void forget(const ID& endpoint);
    void releaseKeysOf(const ID& evicted);
    void addScrollEvents(std::int64_t count);

    DatagramResult handlePen(std::span<const std::uint8_t> payload, const ID& endpoint, base::Instant now);
    // Input is off: a tracked endpoint is told so, anyone else is untracked.
    DatagramResult refusePaused(const ID& endpoint, base::Instant now);
    // The arbiter would not deliver: another endpoint controls, or this one is untracked.
    DatagramResult refuseNotController(const ID& endpoint);
    DatagramResult handleOpenApp(const std::string& bundleID, const ID& endpoint, base::Instant now);
    DatagramResult refuseKeyAction(IgnoreReason reason);
    template <class Action>
    DatagramResult perform(const ID& endpoint, Action action);
    DatagramResult handlePeerInfo(std::span<const std::uint8_t> payload, const ID& endpoint,
                                  base::Instant now);
    DatagramResult handleAppKeyEdit(std::span<const std::uint8_t> payload, const ID& endpoint,
                                    base::Instant now);
    DatagramResult handleAppPicker(std::span<const std::uint8_t> payload, const ID& endpoint,
                                   base::Instant now);
    DatagramResult handleFrontAppWatch(std::span<const std::uint8_t> payload, const ID& endpoint,
                                       base::Instant now);
    DatagramResult handleAwayWatch(std::span<const std::uint8_t> payload, const ID& endpoint,
                                   base::Instant now);
    DatagramResult handleMapping(std::span<const std::uint8_t> payload, const ID& endpoint,
                                 base::Instant now);
    DatagramResult handleTypeText(std::span<const std::uint8_t> payload, const ID& endpoint,
                                  base::Instant now);
    DatagramResult refuseText(std::uint16_t id, link_framing::TypeTextResult::Outcome outcome);
    DatagramResult handleScroll(std::span<const std::uint8_t> payload, const ID& endpoint, base::Instant now);
    DatagramResult refuseScroll(ScrollOutput::Refusal refusal);
    std::optional<ScreenPoint> scrollLocation(const link_framing::ScrollGesture& gesture,
                                              bool ignoringPen) const;
    std::optional<ScrollOutput::Scale> scrollSurface(const ID& endpoint) const;

    SpikeReceiverLimits limits_;
    TabletEventSink* sink_;
    Arbiter arbiter_;
    SpikePenOutput pen_;
    SyntheticOutput keys_;
    ScrollOutput scroll_;
    std::optional<ID> keysOwner_;
    SpikeLaunchLimiter keyLimiter_;
    std::unordered_set<KeyChord> allowedChords_;
    std::optional<KeyChord> refusedChord_;
    std::set<std::string> allowedShortcuts_;
    SpikeLaunchLimiter launchLimiter_;
    SpikeLaunchLimiter catalogLimiter_;
    SpikeLaunchLimiter mappingReplyLimiter_;
    SpikeLaunchLimiter appKeyEditLimiter_;
    SpikeLaunchLimiter appListLimiter_;
    SpikeLaunchLimiter appIconLimiter_;
    TextTyper typer_;
    std::optional<ID> typingOwner_;
    std::optional<TypingInterruption> typingInterruption_;
    SpikeLaunchLimiter frontAppReplyLimiter_;
    std::unordered_set<ID> frontAppWatchers_;
    link_framing::FrontApp frontApp_;
    std::unordered_set<ID> awayWatchers_;
    Stats stats_;
    std::set<std::string> allowedApps_;
    bool inputEnabled_ = true;
    std::uint32_t catalogRevision_ = 0;
    std::unordered_map<ID, link_framing::PeerInfo> peers_;
    std::unordered_map<ID, link_framing::MappingConfig> mappings_;
    std::optional<tablet_mapping::MapRect> allDisplays_;
    tablet_mapping::MappingPlacement placement_ = tablet_mapping::MappingPlacement::defaultValue;
    std::optional<tablet_mapping::MapRect> displayTarget_;
    std::optional<link_framing::MappingConfig> appliedConfig_;
    std::optional<Release> admissionRelease_;
};

}  // namespace duroro_daved_core
