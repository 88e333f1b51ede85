// Peer info, app-key edits, app-picker requests, front-app and Mac-away watches, and the
// catalog and front-app notices the owner asks about.

#include "DuroroDavedCore/SpikeReceiverCore.h"

#include "DuroroDavedCore/SpikeReceiverCoreInstances.h"
#include "LinkFraming/AppKeyEdit.h"
#include "LinkFraming/AppPickerRequest.h"
#include "LinkFraming/MacAway.h"

namespace duroro_daved_core {

// Handlers here decode a payload, report the sender to the arbiter, check for control where the
// message needs it, ask a rate limiter where one applies, and count the outcome in stats_. They
// store peer info and watchers per endpoint, which the set and notice methods later read to pick
// the endpoints the owner should write to; nothing is sent from here. Those target lists are built
// from the arbiter's entries, so a peer or watcher the arbiter no longer lists is passed over even
// while its record remains.
template <SpikeEndpointID ID>
template <class Keep>
std::vector<ID> SpikeReceiverCore<ID>::trackedWhere(Keep keep) const {
    std::vector<ID> result;
    for (const auto& entry : arbiter_.entries()) {
        if (keep(entry.id)) {
            result.push_back(entry.id);
        }
    }
    return result;
}

template <SpikeEndpointID ID>
auto SpikeReceiverCore<ID>::handlePeerInfo(std::span<const std::uint8_t> payload, const ID& endpoint,
                                           base::Instant now) -> DatagramResult {
    const std::optional<link_framing::PeerInfo> info = link_framing::PeerInfo::decode(payload);
    if (!info) {
        ++stats_.malformed;
        return DatagramResult::ignored(IgnoreReason::malformed);
    }
    // An untracked sender is added to the malformed count too; only the returned reason tells the
    // two cases apart.
    if (!arbiter_.noteSeen(endpoint, now)) {
        ++stats_.malformed;
        return DatagramResult::ignored(IgnoreReason::untracked);
    }
    ++stats_.peerInfos;
    // The reference points into the map entry, so the stored revision can be changed below without
    // touching the peer's own report in info.
    link_framing::PeerInfo& stored = peers_.insert_or_assign(endpoint, *info).first->second;
    // Revision 0 means there is no catalog to offer. The limiter stands last so that it is asked
    // only when a catalog would otherwise go out. With revision 7 held, a peer reporting 5 gets
    // the catalog if it may control and the limiter agrees, while a peer reporting 7 does not.
    const bool sendCatalog = catalogRevision_ != 0 && info->knownCatalogRevision != catalogRevision_ &&
                             mayControl(endpoint, now) && catalogLimiter_.allow(now);
    if (sendCatalog) {
        ++stats_.catalogsSent;
        // The peer is marked as up to date at once, so setCatalogRevision does not pick it again
        // for the same revision. If its next peer info still reports the old number, that report
        // replaces this mark and the catalog can be sent again.
        stored.knownCatalogRevision = catalogRevision_;
    }
    return DatagramResult::peerInfo(*info, sendCatalog);
}

template <SpikeEndpointID ID>
auto SpikeReceiverCore<ID>::handleAppKeyEdit(std::span<const std::uint8_t> payload, const ID& endpoint,
                                             base::Instant now) -> DatagramResult {
    const std::optional<link_framing::AppKeyEdit> edit = link_framing::AppKeyEdit::decode(payload);
    if (!edit) {
        ++stats_.malformed;
        return DatagramResult::ignored(IgnoreReason::malformed);
    }
    const auto refuse = [this](IgnoreReason reason) {
        ++stats_.appKeyEditsRefused;
        return DatagramResult::ignored(reason);
    };
    // An untracked sender and a tracked one without control get the same reason. noteSeen comes
    // first, so it runs even for a sender that is then refused.
    if (!arbiter_.noteSeen(endpoint, now) || !mayControl(endpoint, now)) {
        return refuse(IgnoreReason::appKeysNotFromController);
    }
    if (!inputEnabled_) {
        return refuse(IgnoreReason::inputPaused);
    }
    // Asked last, so edits refused for lack of control or for paused input never reach the
    // limiter.
    if (!appKeyEditLimiter_.allow(now)) {
        return refuse(IgnoreReason::appKeyEditRateLimited);
    }
    ++stats_.appKeyEdits;
    return DatagramResult::appKeyEdit(*edit);
}

template <SpikeEndpointID ID>
auto SpikeReceiverCore<ID>::handleAppPicker(std::span<const std::uint8_t> payload, const ID& endpoint,
                                            base::Instant now) -> DatagramResult {
    const std::optional<link_framing::AppPickerRequest> request =
        link_framing::AppPickerRequest::decode(payload);
    if (!request) {
        ++stats_.malformed;
        return DatagramResult::ignored(IgnoreReason::malformed);
    }
    const auto refuse = [this](IgnoreReason reason) {
        ++stats_.pickerRequestsRefused;
        return DatagramResult::ignored(reason);
    };
    // There is no inputEnabled_ check here, so the picker keeps working while input is paused,
    // unlike app-key edits.
    if (!arbiter_.noteSeen(endpoint, now) || !mayControl(endpoint, now)) {
        return refuse(IgnoreReason::appKeysNotFromController);
    }
    // Icon requests have a limiter of their own, so a burst of them cannot hold back the other
    // picker requests.
    SpikeLaunchLimiter& limiter =
        request->template is<link_framing::AppPickerRequest::Icon>() ? appIconLimiter_ : appListLimiter_;
    if (!limiter.allow(now)) {
        return refuse(IgnoreReason::appKeysRateLimited);
    }
    ++stats_.pickerRequests;
    return DatagramResult::appPicker(*request);
}

template <SpikeEndpointID ID>
auto SpikeReceiverCore<ID>::handleFrontAppWatch(std::span<const std::uint8_t> payload, const ID& endpoint,
                                                base::Instant now) -> DatagramResult {
    const std::optional<link_framing::FrontAppWatch> watch = link_framing::FrontAppWatch::decode(payload);
    if (!watch) {
        ++stats_.malformed;
        return DatagramResult::ignored(IgnoreReason::malformed);
    }
    if (!arbiter_.noteSeen(endpoint, now) || !mayControl(endpoint, now)) {
        ++stats_.frontAppWatchesRefused;
        return DatagramResult::ignored(IgnoreReason::frontAppNotFromController);
    }
    ++stats_.frontAppWatches;
    // Turning a watch off needs control as well. An endpoint that loses control therefore stays in
    // the set, and setFrontApp has to ask mayControl again before it reports to it.
    if (!watch->on) {
        frontAppWatchers_.erase(endpoint);
        return DatagramResult::frontAppWatch(false, std::nullopt);
    }
    // The endpoint is added even if the limiter then withholds the reply; it still hears of the
    // next change through setFrontApp.
    frontAppWatchers_.insert(endpoint);
    std::optional<link_framing::FrontApp> reply;
    if (frontAppReplyLimiter_.allow(now)) {
        ++stats_.frontAppReports;
        reply = frontApp_;
    }
    return DatagramResult::frontAppWatch(true, std::move(reply));
}

template <SpikeEndpointID ID>
auto SpikeReceiverCore<ID>::handleAwayWatch(std::span<const std::uint8_t> payload, const ID& endpoint,
                                            base::Instant now) -> DatagramResult {
    // Only the success of the decoding matters. Control is not required, so any tracked endpoint
    // can watch, and this handler has no way to turn a watch off.
    if (!link_framing::MacAwayWatch::decode(payload)) {
        ++stats_.malformed;
        return DatagramResult::ignored(IgnoreReason::malformed);
    }
    if (!arbiter_.noteSeen(endpoint, now)) {
        ++stats_.malformed;
        return DatagramResult::ignored(IgnoreReason::untracked);
    }
    ++stats_.awayWatches;
    awayWatchers_.insert(endpoint);
    return DatagramResult::awayWatch();
}

// Returns the tracked endpoints that have sent peer info, may control and are not marked with this
// revision. Going from 7 to 8, a peer marked 7 is returned and marked 8, so a second call with 8
// leaves it out. catalogLimiter_ is not asked here.
template <SpikeEndpointID ID>
std::vector<ID> SpikeReceiverCore<ID>::setCatalogRevision(std::uint32_t revision, base::Instant now) {
    catalogRevision_ = revision;
    if (revision == 0) {
        return {};
    }
    std::vector<ID> targets = trackedWhere([&](const ID& endpoint) {
        auto peer = peers_.find(endpoint);
        return peer != peers_.end() && peer->second.knownCatalogRevision != revision &&
               mayControl(endpoint, now);
    });
    for (const ID& endpoint : targets) {
        // at() finds an entry for each target, because the filter above kept only endpoints
        // present in peers_.
        peers_.at(endpoint).knownCatalogRevision = revision;
    }
    stats_.catalogsSent += static_cast<std::int64_t>(targets.size());
    return targets;
}

// Does not compare revisions, so a peer already marked as up to date can be granted the catalog
// again. A true answer is counted as a catalog sent and has passed the limiter shared with
// handlePeerInfo, so ask once per send.
template <SpikeEndpointID ID>
bool SpikeReceiverCore<ID>::mayReceiveCatalog(const ID& endpoint, base::Instant now) {
    if (catalogRevision_ == 0 || !peers_.contains(endpoint) || !mayControl(endpoint, now) ||
        !catalogLimiter_.allow(now)) {
        return false;
    }
    ++stats_.catalogsSent;
    return true;
}

template <SpikeEndpointID ID>
std::vector<ID> SpikeReceiverCore<ID>::setFrontApp(const std::optional<std::string>& bundleID,
                                                   base::Instant now) {
    // The message cannot carry an invalid id, so one is held as none.
    link_framing::FrontApp candidate(bundleID);
    // Compared after conversion, so two different invalid ids in a row are the same none and the
    // second reports nothing.
    if (candidate == frontApp_) {
        return {};
    }
    frontApp_ = std::move(candidate);
    std::vector<ID> targets = trackedWhere([&](const ID& endpoint) {
        return frontAppWatchers_.contains(endpoint) && mayControl(endpoint, now);
    });
    stats_.frontAppReports += static_cast<std::int64_t>(targets.size());
    return targets;
}

// The watchers stay in the set, so a second call returns and counts them again.
template <SpikeEndpointID ID>
std::vector<ID> SpikeReceiverCore<ID>::awayNoticeTargets() {
    std::vector<ID> targets =
        trackedWhere([&](const ID& endpoint) { return awayWatchers_.contains(endpoint); });
    stats_.awayNotices += static_cast<std::int64_t>(targets.size());
    return targets;
}

// This file's members, for every endpoint key in use.
#define INSTANTIATE(ID)                                                                               \
    template SpikeReceiverCore<ID>::DatagramResult SpikeReceiverCore<ID>::handlePeerInfo(             \
        std::span<const std::uint8_t>, const ID&, base::Instant);                                     \
    template SpikeReceiverCore<ID>::DatagramResult SpikeReceiverCore<ID>::handleAppKeyEdit(           \
        std::span<const std::uint8_t>, const ID&, base::Instant);                                     \
    template SpikeReceiverCore<ID>::DatagramResult SpikeReceiverCore<ID>::handleAppPicker(            \
        std::span<const std::uint8_t>, const ID&, base::Instant);                                     \
    template SpikeReceiverCore<ID>::DatagramResult SpikeReceiverCore<ID>::handleFrontAppWatch(        \
        std::span<const std::uint8_t>, const ID&, base::Instant);                                     \
    template SpikeReceiverCore<ID>::DatagramResult SpikeReceiverCore<ID>::handleAwayWatch(            \
        std::span<const std::uint8_t>, const ID&, base::Instant);                                     \
    template std::vector<ID> SpikeReceiverCore<ID>::setCatalogRevision(std::uint32_t, base::Instant); \
    template bool SpikeReceiverCore<ID>::mayReceiveCatalog(const ID&, base::Instant);                 \
    template std::vector<ID> SpikeReceiverCore<ID>::setFrontApp(const std::optional<std::string>&,    \
                                                                base::Instant);                       \
    template std::vector<ID> SpikeReceiverCore<ID>::awayNoticeTargets();
// The member bodies are visible only in this file, so a member missing from the list above would
// fail to link when called from another one. trackedWhere is not listed because its calls here
// instantiate it.
SPIKE_RECEIVER_CORE_FOR_EACH_ENDPOINT(INSTANTIATE)
#undef INSTANTIATE

}  // namespace duroro_daved_core
