#pragma once

#include "Base/Time.h"
#include "MorvitLink/PairingCode.h"
#include "MorvitLink/PairingInvitation.h"

#include <string>
#include <string_view>
#include <variant>

namespace morvit_link {

// On the iPad: the code or QR invitation its user entered, for 120 s, counting
// reached computers that did not match it.
struct PairingTicket {
    static constexpr base::Duration lifetime = base::Duration::seconds(120);
    static constexpr int maxMismatches = 3;

    class Source {
    public:
        static Source code(PairingCode value) { return Source{value}; }
        static Source qr(PairingInvitation value) { return Source{std::move(value)}; }

        const std::variant<PairingCode, PairingInvitation>& value() const { return value_; }
        bool isQR() const { return std::holds_alternative<PairingInvitation>(value_); }
        // A code matches when its check is right for the fingerprint; an
        // invitation when it names the fingerprint.
        bool matches(const PeerFingerprint& macFingerprint) const;
        bool operator==(const Source&) const = default;

    private:
        explicit Source(std::variant<PairingCode, PairingInvitation> value) : value_(std::move(value)) {}
        std::variant<PairingCode, PairingInvitation> value_;
    };

    Source source;
    std::string macName;
    base::Instant expiresAt;
    int mismatches = 0;

    // A qr ticket takes the invitation's service name; a code ticket the given name, cleaned.
    static PairingTicket make(Source source, std::string_view name, base::Instant now);
    bool isUsable(base::Instant now) const { return now < expiresAt && mismatches < maxMismatches; }

    std::string describe() const;
    bool operator==(const PairingTicket&) const = default;
};

}  // namespace morvit_link
