/*
 * Defines the preferences message and the table that applies it for several peers at once. A
 * received payload passes the version check and decoding before it touches any state; then it
 * replaces the peer's stored wish, may change the one smoothing shared by all peers, and may earn
 * the controller a reply. Removing a peer drops its entries, and removing the last one returns the
 * smoothing to automatic.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "Base/EnumCases.h"
#include "Base/Time.h"

namespace morvit_link {

// How the Wi-Fi pen stream is played out.
enum class PenSmoothing : std::uint8_t { lowestDelay = 0, automatic = 1, smoothest = 2 };

// "lowest-delay", "automatic", "smoothest": the words of the logs and reports.
const char* label(PenSmoothing smoothing);

// The iPad's wishes for its Wi-Fi link, sent as an 8-byte command payload:
// "SVRM", version 1, smoothing, wantsPeerToPeer, reserved 0.
struct LinkPreferences {
    static constexpr std::array<std::uint8_t, 4> tag = {'S', 'V', 'R', 'M'};
    static constexpr std::uint8_t version = 1;
    static constexpr std::size_t size = 8;

    PenSmoothing smoothing = PenSmoothing::automatic;
    bool wantsPeerToPeer = false;

    static bool hasTag(std::span<const std::uint8_t> bytes);
    static std::optional<LinkPreferences> decode(std::span<const std::uint8_t> bytes);
    std::vector<std::uint8_t> encode() const;
    static bool isSupported(std::optional<std::uint8_t> negotiatedVersion);
    bool operator==(const LinkPreferences&) const = default;
};

// The latest wish of every connected iPad, the smoothing in force (the latest
// message from any peer wins) and the pacing of replies to the controlling iPad.
template <class Peer, class Hash = std::hash<Peer>>
class PeerLinkPreferences {
public:
    // Tells the caller what one message changed: smoothing is set only when the shared value
    // moved, and wishChanged concerns only the sender's peer-to-peer wish.
    struct Outcome {
        std::optional<PenSmoothing> smoothing;
        bool wishChanged = false;
        bool reply = false;
        bool operator==(const Outcome&) const = default;
    };

    static constexpr base::Duration replySpacing = base::Duration::milliseconds(250);

    // An unsupported version or a payload that fails to decode returns nullopt and leaves all
    // state as it was. An accepted message with nothing new still returns an Outcome, with its
    // fields at their defaults.
    std::optional<Outcome> receive(std::span<const std::uint8_t> bytes, const Peer& peer,
                                   std::optional<std::uint8_t> negotiatedVersion, bool isController,
                                   base::Instant now) {
        if (!LinkPreferences::isSupported(negotiatedVersion)) {
            return std::nullopt;
        }
        const auto wish = LinkPreferences::decode(bytes);
        if (!wish) {
            return std::nullopt;
        }
        // The old wish has to be read before the assignment below overwrites it. A peer without an
        // entry counts as not wanting peer-to-peer, so a first message with false reports no
        // change.
        const auto previous = byPeer_.find(peer);
        const bool previousWish = previous != byPeer_.end() && previous->second.wantsPeerToPeer;
        byPeer_[peer] = *wish;

        Outcome outcome;
        if (wish->smoothing != smoothing_) {
            smoothing_ = wish->smoothing;
            outcome.smoothing = smoothing_;
        }
        outcome.wishChanged = wish->wantsPeerToPeer != previousWish;
        if (isController) {
            const auto replied = repliedAt_.find(peer);
            // Replies at most once per 250 ms to each peer: after a reply at 0 ms, a message at
            // 100 ms gets none and one at 250 ms does. Messages without a reply don't move the
            // stored time. The test for an earlier now also keeps the subtraction from running
            // backwards.
            if (replied == repliedAt_.end() || now < replied->second ||
                now - replied->second >= replySpacing) {
                repliedAt_[peer] = now;
                outcome.reply = true;
            }
        }
        return outcome;
    }

    bool wantsPeerToPeer(const Peer& peer) const {
        const auto found = byPeer_.find(peer);
        return found != byPeer_.end() && found->second.wantsPeerToPeer;
    }

    // The smoothing now in force when it falls back to automatic.
    std::optional<PenSmoothing> remove(const Peer& peer) {
        byPeer_.erase(peer);
        repliedAt_.erase(peer);
        // While any peer remains the smoothing stays, even if the peer that chose it is the one
        // leaving.
        if (byPeer_.empty() && smoothing_ != PenSmoothing::automatic) {
            smoothing_ = PenSmoothing::automatic;
            return smoothing_;
        }
        return std::nullopt;
    }

    PenSmoothing smoothing() const { return smoothing_; }
    std::optional<LinkPreferences> preferences(const Peer& peer) const {
        const auto found = byPeer_.find(peer);
        return found == byPeer_.end() ? std::nullopt : std::optional(found->second);
    }

private:
    std::unordered_map<Peer, LinkPreferences, Hash> byPeer_;
    // Holds only peers that were answered as controller; remove must clear it together with
    // byPeer_.
    std::unordered_map<Peer, base::Instant, Hash> repliedAt_;
    PenSmoothing smoothing_ = PenSmoothing::automatic;
};

}  // namespace morvit_link

// Lists the smoothing values in raw order; a new enumerator has to be added here by hand.
template <>
struct base::EnumCases<morvit_link::PenSmoothing> {
    static constexpr std::array all{morvit_link::PenSmoothing::lowestDelay,
                                    morvit_link::PenSmoothing::automatic,
                                    morvit_link::PenSmoothing::smoothest};
};
