#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Time.h"
#include "MorvitLink/IdentityAnnouncement.h"
#include "MorvitLink/PeerFingerprint.h"
#include "MorvitLink/TrustBook.h"
#include "MorvitQUIC/TrustBookStore.h"

namespace morvit_quic {

using morvit_link::PeerFingerprint;

// Whether to offer the owner to trust an untrusted iPad that proved itself on
// the cable: one offer at a time, each for 120 s, renewed when the same iPad
// comes back soon, at most three new offers per 600 s, never again for the
// last eight iPads the owner declined, and one decision per cable link.
// Link is the cable link's identity (equality-comparable).
template <class Link>
class WiredOffers {
public:
    struct Offer {
        Link link;
        morvit_link::IdentityAnnouncement announcement;
        base::Instant expiresAt;
        bool operator==(const Offer&) const = default;
    };

    enum class Outcome : std::uint8_t {
        offered,
        renewed,
        alreadyTrusted,
        repeatOnLink,
        declinedBefore,
        busy,
        rateLimited
    };

    // "offered", "rateLimited", ...
    static std::string_view describe(Outcome outcome) {
        switch (outcome) {
            case Outcome::offered:
                return "offered";
            case Outcome::renewed:
                return "renewed";
            case Outcome::alreadyTrusted:
                return "alreadyTrusted";
            case Outcome::repeatOnLink:
                return "repeatOnLink";
            case Outcome::declinedBefore:
                return "declinedBefore";
            case Outcome::busy:
                return "busy";
            case Outcome::rateLimited:
                return "rateLimited";
        }
        return "unknown";
    }

    static constexpr base::Duration offerLifetime = base::Duration::seconds(120);
    static constexpr base::Duration renewGrace = base::Duration::seconds(30);
    static constexpr base::Duration rateWindow = base::Duration::seconds(600);
    static constexpr std::size_t offersPerWindow = 3;
    static constexpr std::size_t announcedLinksKept = 16;
    static constexpr std::size_t declinedKept = 8;

    Outcome offer(const PeerFingerprint& fingerprint, std::string_view label, const Link& link,
                  bool alreadyTrusted, base::Instant now) {
        if (std::find(announcedLinks_.begin(), announcedLinks_.end(), link) != announcedLinks_.end()) {
            return Outcome::repeatOnLink;
        }
        announcedLinks_.push_back(link);
        if (announcedLinks_.size() > announcedLinksKept) {
            announcedLinks_.erase(announcedLinks_.begin());
        }
        if (alreadyTrusted) {
            return Outcome::alreadyTrusted;
        }
        if (std::find(declined_.begin(), declined_.end(), fingerprint) != declined_.end()) {
            return Outcome::declinedBefore;
        }
        if (pendingOffer(now)) {
            return Outcome::busy;
        }
        if (lastOffered_ && lastOffered_->fingerprint == fingerprint) {
            // The iPad is back on a new link while its offer still runs: the same deadline.
            if (now < lastOffered_->until) {
                pending_ =
                    Offer{link, morvit_link::IdentityAnnouncement(fingerprint, label), lastOffered_->until};
                return Outcome::renewed;
            }
            // Back soon after its offer ran out: a fresh one that does not count.
            if (now - lastOffered_->until <= renewGrace) {
                makeOffer(fingerprint, label, link, now);
                return Outcome::renewed;
            }
        }
        std::erase_if(offeredAt_, [&](base::Instant at) { return now >= at && now - at >= rateWindow; });
        if (offeredAt_.size() >= offersPerWindow) {
            return Outcome::rateLimited;
        }
        offeredAt_.push_back(now);
        makeOffer(fingerprint, label, link, now);
        return Outcome::offered;
    }

    // The pending offer while it runs (for any link).
    std::optional<Offer> pendingOffer(base::Instant now) const {
        if (pending_ && now < pending_->expiresAt) {
            return pending_;
        }
        return std::nullopt;
    }

    // The pending offer while it runs; the offer and the memory of it go either way.
    std::optional<Offer> take(base::Instant now) {
        auto taken = pendingOffer(now);
        pending_.reset();
        lastOffered_.reset();
        return taken;
    }

    // The owner refused the pending offer (run out or not).
    void decline() {
        if (!pending_) {
            return;
        }
        const PeerFingerprint fingerprint = pending_->announcement.fingerprint();
        pending_.reset();
        lastOffered_.reset();
        std::erase(declined_, fingerprint);
        declined_.push_back(fingerprint);
        if (declined_.size() > declinedKept) {
            declined_.erase(declined_.begin());
        }
    }

    // The link went away: its pending offer goes, but the iPad's next link renews it.
    void linkClosed(const Link& link) {
        if (pending_ && pending_->link == link) {
            pending_.reset();
        }
        std::erase(announcedLinks_, link);
    }

    const std::vector<Link>& announcedLinks() const { return announcedLinks_; }
    const std::vector<PeerFingerprint>& declined() const { return declined_; }

private:
    struct LastOffered {
        PeerFingerprint fingerprint;
        base::Instant until;
    };

    void makeOffer(const PeerFingerprint& fingerprint, std::string_view label, const Link& link,
                   base::Instant now) {
        pending_ = Offer{link, morvit_link::IdentityAnnouncement(fingerprint, label), now + offerLifetime};
        lastOffered_ = LastOffered{fingerprint, now + offerLifetime};
    }

    std::optional<Offer> pending_;
    std::vector<Link> announcedLinks_;
    std::vector<PeerFingerprint> declined_;
    std::vector<base::Instant> offeredAt_;
    std::optional<LastOffered> lastOffered_;
};

// The wired offers together with the trust authority: an iPad the book
// already trusts is never offered, and accepting pins the offered iPad.
// Authority is the trust authority (isTrusted and pinWired).
template <class Link>
class CableTrust {
public:
    using Outcome = typename WiredOffers<Link>::Outcome;

    struct Accepted {
        PeerFingerprint fingerprint;
        std::string label;
        morvit_link::WiredPin pin;
        bool operator==(const Accepted&) const = default;
    };

    // The caller cleans the label.
    template <class Authority>
    Outcome offer(const PeerFingerprint& fingerprint, std::string_view label, const Link& link,
                  Authority& authority, base::Instant now) {
        return offers_.offer(fingerprint, label, link, authority.isTrusted(fingerprint), now);
    }

    std::optional<typename WiredOffers<Link>::Offer> pendingOffer(base::Instant now) const {
        return offers_.pendingOffer(now);
    }

    // Pins the offered iPad; nothing when no offer runs. The offer is gone
    // afterwards even when the book could not be stored.
    template <class Authority>
    TrustStoreResult<std::optional<Accepted>> accept(base::Instant now, Authority& authority) {
        const auto offer = offers_.take(now);
        if (!offer) {
            return std::nullopt;
        }
        const auto& announcement = offer->announcement;
        auto pin = authority.pinWired(announcement.fingerprint(), announcement.label(), false);
        if (!pin) {
            return std::unexpected(pin.error());
        }
        return Accepted{announcement.fingerprint(), announcement.label(), *pin};
    }

    void decline() { offers_.decline(); }
    void linkClosed(const Link& link) { offers_.linkClosed(link); }
    const WiredOffers<Link>& offers() const { return offers_; }

private:
    WiredOffers<Link> offers_;
};

}  // namespace morvit_quic
