#pragma once

#include "Base/Time.h"
#include "MorvitLink/AllowExchange.h"
#include "MorvitLink/AllowRecords.h"
#include "MorvitLink/TrustBook.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace morvit_link {

// The computer's side of the allow question: at most one open question, a
// cooldown after refusals and expiries, a rate limit on questions and a memory
// of recently refused iPads.
class AllowDesk {
public:
    static constexpr base::Duration firstStageLifetime = base::Duration::seconds(5);
    static constexpr base::Duration codeLifetime = base::Duration::seconds(60);
    static constexpr base::Duration decisionDeadline = base::Duration::seconds(65);
    static constexpr base::Duration cooldown = base::Duration::seconds(10);
    static constexpr std::size_t maxClaims = 5;
    static constexpr base::Duration claimWindow = base::Duration::seconds(600);
    static constexpr std::size_t declineMemory = 16;

    struct Prompt {
        std::uint64_t token = 0;  // names the asking connection
        PeerFingerprint fingerprint;
        std::string label;
        std::optional<AllowCode> code;
        base::Instant claimedAt;
        base::Instant expiresAt;
        bool operator==(const Prompt&) const = default;
    };

    bool listening() const { return listening_; }
    const std::optional<Prompt>& pending() const { return pending_; }
    base::Instant cooldownUntil() const { return cooldownUntil_; }
    const std::deque<base::Instant>& claims() const { return claims_; }
    const std::vector<PeerFingerprint>& declined() const { return declined_; }

    // Switching off drops an open question and gives its token.
    std::optional<std::uint64_t> setListening(bool on);
    // Nothing when the question was opened, else the result that refuses it.
    std::optional<AllowResult> claim(std::uint64_t token, const PeerFingerprint& fingerprint,
                                     std::string_view label, bool open, base::Instant now);
    bool hasDeclined(const PeerFingerprint& fingerprint) const;
    // Sets the code of this token's open question once; the question then lives 60 s.
    bool attachCode(std::uint64_t token, AllowCode code, base::Instant now);
    // The question to show: it has its code and has not expired.
    std::optional<Prompt> visiblePrompt(base::Instant now) const;
    // The user's answer about this iPad: removes and gives the shown question;
    // a refusal remembers the iPad and starts the cooldown.
    std::optional<Prompt> decide(const PeerFingerprint& fingerprint, bool allowed, base::Instant now);
    void rememberDecline(const PeerFingerprint& fingerprint);
    // The asking connection closed; a question still without code starts the cooldown.
    void withdraw(std::uint64_t token, base::Instant now);
    // Removes an expired question, starts the cooldown and gives its token.
    std::optional<std::uint64_t> expire(base::Instant now);

    void startCooldown(base::Instant now) { cooldownUntil_ = now + cooldown; }

    bool operator==(const AllowDesk&) const = default;

private:
    bool listening_ = false;
    std::optional<Prompt> pending_;
    base::Instant cooldownUntil_;
    std::deque<base::Instant> claims_;
    std::vector<PeerFingerprint> declined_;
};

// The outcome of the user's answer to an allow question.
class AllowDecision {
public:
    struct Allowed {
        std::uint64_t token = 0;
        TrustRecord record;
        bool operator==(const Allowed&) const = default;
    };
    struct Refused {
        std::uint64_t token = 0;
        AllowResult result;
        bool operator==(const Refused&) const = default;
    };
    struct NoQuestion {
        bool operator==(const NoQuestion&) const = default;
    };
    using Value = std::variant<Allowed, Refused, NoQuestion>;

    static AllowDecision allowed(std::uint64_t token, TrustRecord record) {
        return AllowDecision{Allowed{token, std::move(record)}};
    }
    static AllowDecision refused(std::uint64_t token, AllowResult result) {
        return AllowDecision{Refused{token, std::move(result)}};
    }
    static AllowDecision noQuestion() { return AllowDecision{NoQuestion{}}; }

    const Value& value() const { return value_; }
    template <class C>
    bool is() const {
        return std::holds_alternative<C>(value_);
    }
    template <class C>
    const C* as() const {
        return std::get_if<C>(&value_);
    }
    std::string describe() const;
    bool operator==(const AllowDecision&) const = default;

private:
    explicit AllowDecision(Value value) : value_(std::move(value)) {}
    Value value_;
};

}  // namespace morvit_link
