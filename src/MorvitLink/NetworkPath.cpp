/*
 * Describes the device's network interfaces and decides from them when Wi-Fi should use
 * peer-to-peer links beside the shared network. Paths are normalised when built, so that they can
 * be compared, and classified by interface kind and name. The choosers, policies and watches keep
 * small state between calls and take the current time as an argument; they set no timers, but some
 * report when they next need to be asked.
 */
#include "MorvitLink/NetworkPath.h"

#include <algorithm>

namespace morvit_link {

NetworkPath::NetworkPath(Status status, std::vector<Interface> interfaces)
    : status_(status), interfaces_(std::move(interfaces)) {
    // Sorting comes first because std::unique removes only neighbouring duplicates. It also makes
    // paths with the same interfaces in another order compare equal, which the tracker relies on.
    // The limit is applied last, so duplicates do not use up places.
    std::sort(interfaces_.begin(), interfaces_.end());
    interfaces_.erase(std::unique(interfaces_.begin(), interfaces_.end()), interfaces_.end());
    if (interfaces_.size() > interfaceLimit) {
        interfaces_.resize(interfaceLimit);
    }
}

bool NetworkPath::hasLocalNetwork() const {
    return status_ == Status::satisfied &&
           std::any_of(interfaces_.begin(), interfaces_.end(), [](const Interface& i) {
               return i.kind == InterfaceKind::wifi || i.kind == InterfaceKind::wiredEthernet;
           });
}

bool NetworkPath::isOffline(const std::optional<NetworkPath>& path) {
    // An unknown path does not count as offline; only a known one without a local network does.
    return path && !path->hasLocalNetwork();
}

// Stricter than hasLocalNetwork: an interface with a peer-to-peer name counts there if its kind is
// Wi-Fi or wired, but not here.
bool NetworkPath::hasInfrastructure() const {
    return status_ == Status::satisfied &&
           std::any_of(interfaces_.begin(), interfaces_.end(), WifiPathChooser::isInfrastructure);
}

NetworkPath NetworkPath::wifiOnly() const {
    std::vector<Interface> wifi;
    std::copy_if(interfaces_.begin(), interfaces_.end(), std::back_inserter(wifi),
                 [](const Interface& i) { return i.kind == InterfaceKind::wifi; });
    // The status is kept even when no Wi-Fi interface remains; the empty list then makes
    // hasLocalNetwork false.
    return NetworkPath(status_, std::move(wifi));
}

NetworkPathTracker::Change NetworkPathTracker::update(const NetworkPath& path) {
    // The first path is only a baseline, so it reports no change.
    if (!current_) {
        current_ = path;
        return Change::none;
    }
    const bool was = current_->hasLocalNetwork();
    const bool is = path.hasLocalNetwork();
    Change change = Change::none;
    if (was && !is) {
        change = Change::lost;
    } else if (!was && is) {
        // A change of interfaces is reported only while a local network is there before and after.
        // Between two paths without one the result is none, though the new path is still stored.
        change = Change::restored;
    } else if (was && is && current_->interfaces() != path.interfaces()) {
        change = Change::interfacesChanged;
    }
    if (change != Change::none) {
        ++changes_;
    }
    current_ = path;
    return change;
}

const char* WifiPathChooser::rawValue(Path path) {
    return path == Path::infrastructure ? "infrastructure" : "peerToPeer";
}

// Accepts exactly the two strings rawValue gives, not the wording of text; anything else gives
// none.
std::optional<WifiPathChooser::Path> WifiPathChooser::fromRawValue(std::string_view raw) {
    if (raw == "infrastructure") {
        return Path::infrastructure;
    }
    if (raw == "peerToPeer") {
        return Path::peerToPeer;
    }
    return std::nullopt;
}

const char* WifiPathChooser::text(Path path) {
    return path == Path::infrastructure ? "shared Wi-Fi network" : "peer-to-peer Wi-Fi";
}

bool WifiPathChooser::isPeerToPeerName(std::string_view name) {
    return std::any_of(peerToPeerPrefixes.begin(), peerToPeerPrefixes.end(),
                       [&](std::string_view prefix) { return name.starts_with(prefix); });
}

bool WifiPathChooser::isInfrastructure(const NetworkPath::Interface& interface) {
    return (interface.kind == NetworkPath::InterfaceKind::wifi ||
            interface.kind == NetworkPath::InterfaceKind::wiredEthernet) &&
           !isPeerToPeerName(interface.name);
}

std::optional<WifiPathChooser::Path> WifiPathChooser::classify(
    std::span<const NetworkPath::Interface> interfaces) {
    if (interfaces.empty()) {
        return std::nullopt;
    }
    // Tested first, so one peer-to-peer name decides the result even when ordinary Wi-Fi or wired
    // interfaces are listed too.
    if (std::any_of(interfaces.begin(), interfaces.end(),
                    [](const NetworkPath::Interface& i) { return isPeerToPeerName(i.name); })) {
        return Path::peerToPeer;
    }
    if (std::any_of(interfaces.begin(), interfaces.end(), [](const NetworkPath::Interface& i) {
            return i.kind == NetworkPath::InterfaceKind::wifi ||
                   i.kind == NetworkPath::InterfaceKind::wiredEthernet;
        })) {
        return Path::infrastructure;
    }
    return std::nullopt;
}

// Looks at kinds alone, so unlike classify it never answers peerToPeer.
std::optional<WifiPathChooser::Path> WifiPathChooser::classifyLocal(
    std::span<const NetworkPath::Interface> interfaces) {
    if (std::any_of(interfaces.begin(), interfaces.end(), [](const NetworkPath::Interface& i) {
            return i.kind == NetworkPath::InterfaceKind::wifi ||
                   i.kind == NetworkPath::InterfaceKind::wiredEthernet;
        })) {
        return Path::infrastructure;
    }
    return std::nullopt;
}

bool WifiPathChooser::includePeerToPeer(const std::string& macName,
                                        const std::optional<NetworkPath>& localPath,
                                        std::span<const NetworkPath::Interface> macInterfaces,
                                        bool forced) const {
    // With no known shared network on this side, peer-to-peer is included without looking at the
    // Mac.
    if (forced || !localPath || !localPath->hasInfrastructure()) {
        return true;
    }
    // An empty list means nothing is known about the Mac's interfaces, so it does not count as
    // lacking a shared network.
    if (!macInterfaces.empty() &&
        std::none_of(macInterfaces.begin(), macInterfaces.end(), isInfrastructure)) {
        return true;
    }
    return fellBack_ == macName;
}

void WifiPathChooser::note(const std::string& macName, std::optional<Path> path, bool connected) {
    // A peer-to-peer connection that worked leaves the fallback in place for the next attempt.
    if (path == Path::peerToPeer && connected) {
        return;
    }
    // A failed peer-to-peer attempt, or a connection by another path, ends the fallback for this
    // Mac and clears its misses, so the shared network gets its chance again.
    if (path == Path::peerToPeer || connected) {
        if (fellBack_ == macName) {
            fellBack_.reset();
        }
        if (missedMac_ == macName) {
            sharedMisses_ = 0;
        }
        return;
    }
    // Counts misses in a row for one Mac. Two for the same Mac set the fallback; a miss for A and
    // then one for B leaves the count at 1, for B.
    sharedMisses_ = missedMac_ == macName ? sharedMisses_ + 1 : 1;
    missedMac_ = macName;
    if (sharedMisses_ >= 2) {
        fellBack_ = macName;
        sharedMisses_ = 0;
    }
}

// Returns a value only when the offer flips. A session that wants or uses peer-to-peer outweighs
// those on the shared network; with neither, an offer that is off turns on only after sharedGrace.
std::optional<bool> MacPeerToPeerPolicy::update(std::span<const Session> sessions, base::Instant now) {
    std::optional<bool> desired;
    if (std::any_of(sessions.begin(), sessions.end(), [](const Session& s) {
            return s.wantsPeerToPeer || s.path == WifiPathChooser::Path::peerToPeer;
        })) {
        sharedEndedAt_.reset();
        desired = true;
    } else if (std::any_of(sessions.begin(), sessions.end(), [](const Session& s) {
                   return s.path == WifiPathChooser::Path::infrastructure;
               })) {
        sharedEndedAt_.reset();
        desired = false;
    } else if (offersPeerToPeer_) {
        sharedEndedAt_.reset();
    } else {
        // The start is stored once, so repeated updates do not prolong the grace period.
        if (!sharedEndedAt_) {
            sharedEndedAt_ = now;
        }
        if (now >= *sharedEndedAt_ && now - *sharedEndedAt_ >= sharedGrace) {
            sharedEndedAt_.reset();
            desired = true;
        }
    }
    if (!desired || *desired == offersPeerToPeer_) {
        deferredUntil_.reset();
        return std::nullopt;
    }
    // Flips are kept at least changeSpacing apart. The first comparison avoids subtracting a later
    // time from an earlier one.
    if (changedAt_ && now >= *changedAt_ && now - *changedAt_ < changeSpacing) {
        deferredUntil_ = *changedAt_ + changeSpacing;
        return std::nullopt;
    }
    deferredUntil_.reset();
    changedAt_ = now;
    offersPeerToPeer_ = *desired;
    return desired;
}

std::optional<bool> MacPeerToPeerPolicy::updatePaths(
    std::span<const std::optional<WifiPathChooser::Path>> paths, base::Instant now) {
    std::vector<Session> sessions;
    sessions.reserve(paths.size());
    for (const auto& path : paths) {
        // Paths alone carry no wish, so only a path already on peer-to-peer asks for it.
        sessions.push_back({path, false});
    }
    return update(sessions, now);
}

std::optional<base::Instant> MacPeerToPeerPolicy::nextDeadline() const {
    if (!sharedEndedAt_) {
        return deferredUntil_;
    }
    const base::Instant grace = *sharedEndedAt_ + sharedGrace;
    // The earlier of the two times when both are set.
    return deferredUntil_ ? std::min(grace, *deferredUntil_) : grace;
}

void DiscoveryWatch::update(int foundCount, base::Instant now) {
    if (foundCount > 0) {
        emptySince_.reset();
    } else if (!emptySince_) {
        emptySince_ = now;
    }
}

std::optional<DiscoveryWatch::Hint> DiscoveryWatch::hint(bool offline, base::Instant now) const {
    // Being offline is reported at once, without waiting for hintDelay.
    if (offline) {
        return Hint::offline;
    }
    if (!emptySince_ || now < *emptySince_ || now - *emptySince_ < hintDelay) {
        return std::nullopt;
    }
    return Hint::nothingFound;
}

std::optional<base::Instant> DiscoveryWatch::nextCheck(base::Instant now) const {
    // Once the time is reached the hint is already due, so no further check is asked for.
    if (emptySince_ && *emptySince_ + hintDelay > now) {
        return *emptySince_ + hintDelay;
    }
    return std::nullopt;
}

// The cases go from firm to uncertain: forced, the last path known to be used, a known lack of
// shared network, and last a timed search. The first three clear the timer, so a later search
// starts its delay afresh.
bool WifiDiscoveryPlan::includePeerToPeer(const std::optional<NetworkPath>& localPath,
                                          std::optional<WifiPathChooser::Path> lastPath, bool forced,
                                          base::Instant now) {
    if (forced) {
        searchingSince_.reset();
        return true;
    }
    if (lastPath) {
        searchingSince_.reset();
        return *lastPath == WifiPathChooser::Path::peerToPeer;
    }
    if (localPath && !localPath->hasInfrastructure()) {
        searchingSince_.reset();
        return true;
    }
    if (!searchingSince_) {
        searchingSince_ = now;
    }
    // The start time stays set after the delay, so the answer remains true on later calls until
    // one of the cases above resets it.
    return now >= *searchingSince_ && now - *searchingSince_ >= fallBackDelay;
}

std::optional<base::Instant> WifiDiscoveryPlan::nextCheck(base::Instant now) const {
    if (searchingSince_ && *searchingSince_ + fallBackDelay > now) {
        return *searchingSince_ + fallBackDelay;
    }
    return std::nullopt;
}

}  // namespace morvit_link
