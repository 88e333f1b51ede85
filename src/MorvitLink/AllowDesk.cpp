/*
 * Holds at most one pending question about whether a peer may be allowed, and limits how often one
 * can be raised. claim() reserves the place, attachCode() makes the question visible, and decide()
 * takes it out with the user's answer. withdraw(), expire() and setListening(false) end it without
 * an answer. Times are passed in and no timer runs here, so a stale question keeps its place until
 * expire() is called.
 */
#include "MorvitLink/AllowDesk.h"

#include "Base/CaseText.h"
#include "Base/Overloaded.h"
#include "MorvitLink/LinkProtocol.h"
#include "MorvitLink/LinkText.h"

#include <algorithm>

namespace morvit_link {

// Turning listening off drops the pending question without a cooldown and returns its token, so
// the caller knows which claim has ended.
std::optional<std::uint64_t> AllowDesk::setListening(bool on) {
    listening_ = on;
    if (!on && pending_) {
        const auto token = pending_->token;
        pending_.reset();
        return token;
    }
    return std::nullopt;
}

// An empty result means that the claim is now pending; otherwise the value says why it was
// refused. Refused claims don't use up the allowance in claims_. The same token may claim again,
// which replaces its question and discards any code.
std::optional<AllowResult> AllowDesk::claim(std::uint64_t token, const PeerFingerprint& fingerprint,
                                            std::string_view label, bool open, base::Instant now) {
    if (!open) {
        return AllowResult::notListening();
    }
    if (hasDeclined(fingerprint)) {
        return AllowResult::declined();
    }
    if (pending_ && pending_->token != token) {
        return AllowResult::busy();
    }
    if (now < cooldownUntil_) {
        return AllowResult::coolingDown(waitSeconds(cooldownUntil_ - now));
    }
    // Testing now >= t first keeps the subtraction from running on a time later than now.
    std::erase_if(claims_, [&](base::Instant t) { return now >= t && now - t >= claimWindow; });
    if (claims_.size() >= maxClaims) {
        // Claims are appended as they come, so the front one is the first to leave the window.
        return AllowResult::coolingDown(waitSeconds((claims_.front() + claimWindow) - now));
    }
    claims_.push_back(now);
    pending_ =
        Prompt{token, fingerprint, LinkText::clean(label), std::nullopt, now, now + firstStageLifetime};
    return std::nullopt;
}

bool AllowDesk::hasDeclined(const PeerFingerprint& fingerprint) const {
    return std::find(declined_.begin(), declined_.end(), fingerprint) != declined_.end();
}

bool AllowDesk::attachCode(std::uint64_t token, AllowCode code, base::Instant now) {
    // A code can be attached only once, so repeated calls can't prolong the question.
    if (!pending_ || pending_->token != token || pending_->code) {
        return false;
    }
    pending_->code = code;
    pending_->expiresAt = now + codeLifetime;
    return true;
}

std::optional<AllowDesk::Prompt> AllowDesk::visiblePrompt(base::Instant now) const {
    if (pending_ && pending_->code && now < pending_->expiresAt) {
        return pending_;
    }
    return std::nullopt;
}

std::optional<AllowDesk::Prompt> AllowDesk::decide(const PeerFingerprint& fingerprint, bool allowed,
                                                   base::Instant now) {
    // The fingerprint ties the answer to the peer that was shown, so a late answer can't settle
    // another peer's question.
    if (!pending_ || !pending_->code || now >= pending_->expiresAt || pending_->fingerprint != fingerprint) {
        return std::nullopt;
    }
    auto question = std::move(*pending_);
    // Moving the value out leaves the optional engaged, so it has to be reset to free the place.
    pending_.reset();
    if (!allowed) {
        rememberDecline(fingerprint);
        startCooldown(now);
    }
    return question;
}

void AllowDesk::rememberDecline(const PeerFingerprint& fingerprint) {
    // Removing an earlier entry first avoids duplicates and makes this peer the newest, so it is
    // the last to be forgotten.
    std::erase(declined_, fingerprint);
    declined_.push_back(fingerprint);
    if (declined_.size() > declineMemory) {
        declined_.erase(declined_.begin(),
                        declined_.begin() + static_cast<std::ptrdiff_t>(declined_.size() - declineMemory));
    }
}

void AllowDesk::withdraw(std::uint64_t token, base::Instant now) {
    if (!pending_ || pending_->token != token) {
        return;
    }
    const bool hadCode = pending_->code.has_value();
    pending_.reset();
    // Only a question withdrawn before it had a code starts a cooldown.
    if (!hadCode) {
        startCooldown(now);
    }
}

std::optional<std::uint64_t> AllowDesk::expire(base::Instant now) {
    if (!pending_ || now < pending_->expiresAt) {
        return std::nullopt;
    }
    const auto token = pending_->token;
    pending_.reset();
    // Unlike withdraw(), running out of time starts a cooldown with or without a code.
    startCooldown(now);
    return token;
}

std::string AllowDecision::describe() const {
    // std::visit needs a handler for every alternative, so a new kind of decision won't compile
    // until it is described here.
    return std::visit(base::Overloaded{
                          [](const Allowed& c) {
                              return base::CaseText("allowed")
                                  .field("token", c.token)
                                  .printedField("record", c.record.describe())
                                  .str();
                          },
                          [](const Refused& c) {
                              return base::CaseText("refused")
                                  .field("token", c.token)
                                  .printedField("result", c.result.describe())
                                  .str();
                          },
                          [](const NoQuestion&) { return std::string("noQuestion"); },
                      },
                      value_);
}

}  // namespace morvit_link
