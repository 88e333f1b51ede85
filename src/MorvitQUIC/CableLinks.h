#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Base/Overloaded.h"
#include "MorvitLink/ControllerOwnership.h"
#include "MorvitLink/LinkText.h"
#include "MorvitLink/UsbPeerAuth.h"
#include "MorvitQUIC/WiredOffers.h"

namespace morvit_quic {

using morvit_link::Bytes;
using morvit_link::ByteView;
using morvit_link::UsbAuthVerdict;
using morvit_link::UsbPeerAuth;

// The computer's table of authenticated cable links: one UsbPeerAuth per open
// link and the wired trust offers. Every cable event becomes a Step for the
// caller to carry out: frames to send, what became known about the iPad,
// whether the link is now admitted and whom it displaced, an application
// payload to process, or why the link must close. Application payloads pass
// only on admitted links, both ways.
//
// Link is the cable link's identity; the caller's ControllerOwnership is keyed
// by its own Endpoint type. Authority is the trust authority (isTrusted and
// pinWired); a null authority trusts nobody. A value used on one queue.
template <class Link>
class CableLinks {
public:
    struct Peer {
        PeerFingerprint fingerprint;
        std::string label;
        bool operator==(const Peer&) const = default;
    };

    class Close {
    public:
        struct Auth {
            UsbPeerAuth::Failure failure;
            bool operator==(const Auth&) const = default;
        };
        // The iPad sent an application payload before its link was admitted.
        struct InputBeforeProof {
            bool operator==(const InputBeforeProof&) const = default;
        };
        using Value = std::variant<Auth, InputBeforeProof>;

        // inputBeforeProof of the authentication is the second case.
        static Close auth(UsbPeerAuth::Failure failure) {
            if (failure == UsbPeerAuth::Failure::inputBeforeProof) {
                return inputBeforeProof();
            }
            return Close{Auth{failure}};
        }
        static Close inputBeforeProof() { return Close{InputBeforeProof{}}; }

        const Value& value() const { return value_; }
        // Whether the transport should refuse the link (back off) rather than
        // merely close it: protocol faults yes; a signing failure, a pairing
        // that ran out of time or revoked trust no.
        bool refusesLink() const {
            const auto* auth = std::get_if<Auth>(&value_);
            if (auth == nullptr) {
                return true;
            }
            using F = UsbPeerAuth::Failure;
            return auth->failure != F::signingFailed && auth->failure != F::pairingTimedOut &&
                   auth->failure != F::revoked;
        }
        // "auth(badTag)", "inputBeforeProof".
        std::string describe() const {
            if (const auto* auth = std::get_if<Auth>(&value_)) {
                return "auth(" + std::string(morvit_link::describe(auth->failure)) + ")";
            }
            return "inputBeforeProof";
        }
        bool operator==(const Close&) const = default;

    private:
        explicit Close(Value value) : value_(value) {}
        Value value_;
    };

    template <class Endpoint>
    struct Step {
        std::vector<Bytes> send;
        std::optional<Peer> proven;
        std::optional<Peer> admitted;
        std::vector<Endpoint> displaced;
        std::optional<typename WiredOffers<Link>::Outcome> offer;
        std::optional<UsbAuthVerdict> peerVerdict;
        std::optional<Bytes> deliver;
        std::optional<Close> close;

        bool isEmpty() const {
            return send.empty() && !proven && !admitted && displaced.empty() && !offer && !peerVerdict &&
                   !deliver && !close;
        }
        bool operator==(const Step&) const = default;
    };

    using Accepted = typename CableTrust<Link>::Accepted;

    // Stores the new link's state (replacing an earlier one) and gives its
    // challenge, the link's first frame.
    Bytes open(const Link& link, UsbPeerAuth auth) {
        Bytes challenge = auth.challenge();
        if (auto* existing = find(link)) {
            *existing = std::move(auth);
        } else {
            auths_.emplace_back(link, std::move(auth));
        }
        return challenge;
    }

    template <class Endpoint, class Authority>
    Step<Endpoint> receive(ByteView payload, const Link& link, const Endpoint& endpoint,
                           morvit_link::ControllerOwnership<Endpoint>& ownership, Authority* authority,
                           base::Instant now, const UsbPeerAuth::Signer& sign) {
        Step<Endpoint> step;
        UsbPeerAuth* auth = find(link);
        if (auth == nullptr) {
            return step;
        }
        const bool wasAdmitted = auth->isAdmitted();
        if (auto event = auth->receive(payload, now, sign)) {
            std::visit(base::Overloaded{
                           [&](const UsbPeerAuth::Event::Send& e) { step.send.push_back(e.frame); },
                           [&](const UsbPeerAuth::Event::Proven& e) {
                               step.proven = Peer{e.fingerprint, e.label};
                               sendFirstVerdict(*auth, e, link, authority, now, step);
                           },
                           [&](const UsbPeerAuth::Event::PeerVerdict& e) { step.peerVerdict = e.verdict; },
                           [&](const UsbPeerAuth::Event::Data& e) {
                               if (wasAdmitted) {
                                   step.deliver = e.payload;
                               } else {
                                   step.close = Close::inputBeforeProof();
                               }
                           },
                           [&](const UsbPeerAuth::Event::Failed& e) { step.close = Close::auth(e.failure); },
                       },
                       event->value());
        }
        if (!step.close && !wasAdmitted && auth->isAdmitted()) {
            admit(*auth, endpoint, ownership, step);
        }
        return step;
    }

    // Time-outs and changes of trust, for every link; only the links whose
    // step sends, closes or admits are reported.
    template <class Endpoint, class Authority>
    std::vector<std::pair<Link, Step<Endpoint>>> tick(
        base::Instant now, Authority* authority, morvit_link::ControllerOwnership<Endpoint>& ownership,
        const std::type_identity_t<std::function<Endpoint(const Link&)>>& endpointOf) {
        std::vector<std::pair<Link, Step<Endpoint>>> reports;
        for (auto& [link, auth] : auths_) {
            Step<Endpoint> step;
            if (const auto failure = auth.tick(now)) {
                step.close = Close::auth(*failure);
            } else if (const auto& peer = auth.provenPeer()) {
                const bool wasAdmitted = auth.isAdmitted();
                const bool trusted = authority != nullptr && authority->isTrusted(*peer);
                if (auto event = auth.reconsider(trusted)) {
                    if (const auto* failed = event->template as<UsbPeerAuth::Event::Failed>()) {
                        step.close = Close::auth(failed->failure);
                    } else if (const auto* send = event->template as<UsbPeerAuth::Event::Send>()) {
                        step.send.push_back(send->frame);
                        if (!wasAdmitted && auth.isAdmitted()) {
                            admit(auth, endpointOf(link), ownership, step);
                        }
                    }
                }
            }
            if (!step.send.empty() || step.close || step.admitted) {
                reports.emplace_back(link, std::move(step));
            }
        }
        return reports;
    }

    // One sealed frame per payload, in order; nothing, with no counter moved,
    // when the link is unknown or not admitted or any payload cannot travel
    // (empty, over 268 bytes, or the counter spent).
    std::optional<std::vector<Bytes>> send(std::span<const ByteView> payloads, const Link& link) {
        UsbPeerAuth* auth = find(link);
        if (auth == nullptr || !auth->isAdmitted()) {
            return std::nullopt;
        }
        return auth->sealAll(payloads);
    }

    // Forgets the link, releases its endpoint and its pending offer; whether it was known.
    template <class Endpoint>
    bool remove(const Link& link, const Endpoint& endpoint,
                morvit_link::ControllerOwnership<Endpoint>& ownership) {
        const auto removed = std::erase_if(auths_, [&](const auto& entry) { return entry.first == link; });
        if (removed == 0) {
            return false;
        }
        ownership.release(endpoint);
        trust_.linkClosed(link);
        return true;
    }

    bool isAdmitted(const Link& link) const {
        const UsbPeerAuth* auth = find(link);
        return auth != nullptr && auth->isAdmitted();
    }
    std::optional<platform::crypto::SymmetricKey> videoKey(const Link& link) const {
        const UsbPeerAuth* auth = find(link);
        return auth != nullptr ? auth->videoKey() : std::nullopt;
    }
    std::optional<PeerFingerprint> provenPeer(const Link& link) const {
        const UsbPeerAuth* auth = find(link);
        return auth != nullptr ? auth->provenPeer() : std::nullopt;
    }
    const UsbPeerAuth* auth(const Link& link) const { return find(link); }
    std::vector<Link> links() const {
        std::vector<Link> result;
        for (const auto& entry : auths_) {
            result.push_back(entry.first);
        }
        return result;
    }
    std::size_t count() const { return auths_.size(); }
    bool contains(const Link& link) const { return find(link) != nullptr; }

    std::optional<typename WiredOffers<Link>::Offer> pendingOffer(base::Instant now) const {
        return trust_.pendingOffer(now);
    }
    // A running offer whose fingerprint is exactly this text (64 upper-case hex digits).
    bool offerMatches(std::string_view fingerprintText, base::Instant now) const {
        const auto offer = trust_.pendingOffer(now);
        return offer && offer->announcement.fingerprint().hex() == fingerprintText;
    }
    // Pins the offered iPad when the text names it; nothing and no change otherwise.
    template <class Authority>
    TrustStoreResult<std::optional<Accepted>> acceptOffer(std::string_view fingerprintText, base::Instant now,
                                                          Authority& authority) {
        if (!offerMatches(fingerprintText, now)) {
            return std::nullopt;
        }
        return trust_.accept(now, authority);
    }
    bool declineOffer(std::string_view fingerprintText, base::Instant now) {
        if (!offerMatches(fingerprintText, now)) {
            return false;
        }
        trust_.decline();
        return true;
    }

    const CableTrust<Link>& trust() const { return trust_; }

private:
    UsbPeerAuth* find(const Link& link) {
        const auto entry =
            std::find_if(auths_.begin(), auths_.end(), [&](const auto& each) { return each.first == link; });
        return entry == auths_.end() ? nullptr : &entry->second;
    }
    const UsbPeerAuth* find(const Link& link) const { return const_cast<CableLinks*>(this)->find(link); }

    // The computer's verdict on a peer that has just proved itself: accepted
    // when the book trusts it, else pairingRequired and (with an authority) a
    // wired offer.
    template <class Endpoint, class Authority>
    void sendFirstVerdict(UsbPeerAuth& auth, const UsbPeerAuth::Event::Proven& proven, const Link& link,
                          Authority* authority, base::Instant now, Step<Endpoint>& step) {
        if (authority != nullptr && authority->isTrusted(proven.fingerprint)) {
            if (auto frame = auth.sendVerdict(UsbAuthVerdict::accepted)) {
                step.send.push_back(std::move(*frame));
            }
            return;
        }
        auto frame = auth.sendVerdict(UsbAuthVerdict::pairingRequired);
        if (!frame) {
            return;
        }
        step.send.push_back(std::move(*frame));
        if (authority != nullptr) {
            step.offer = trust_.offer(proven.fingerprint, morvit_link::LinkText::clean(proven.label), link,
                                      *authority, now);
        }
    }

    template <class Endpoint>
    void admit(const UsbPeerAuth& auth, const Endpoint& endpoint,
               morvit_link::ControllerOwnership<Endpoint>& ownership, Step<Endpoint>& step) {
        const PeerFingerprint fingerprint = *auth.provenPeer();
        ownership.addCable(endpoint);
        step.displaced = ownership.claimCable(endpoint, fingerprint);
        step.admitted = Peer{fingerprint, auth.provenLabel().value_or("")};
    }

    std::vector<std::pair<Link, UsbPeerAuth>> auths_;
    CableTrust<Link> trust_;
};

}  // namespace morvit_quic
