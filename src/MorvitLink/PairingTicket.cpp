/*
 * Holds what the iPad user entered until a computer is reached. make() fixes the name and the
 * expiry, matches() tells whether a reached computer is the one meant, and the caller keeps the
 * mismatches count that isUsable() reads.
 */
#include "MorvitLink/PairingTicket.h"

#include "Base/CaseText.h"
#include "MorvitLink/LinkText.h"

namespace morvit_link {

bool PairingTicket::Source::matches(const PeerFingerprint& macFingerprint) const {
    if (const auto* invitation = std::get_if<PairingInvitation>(&value_)) {
        return invitation->macFingerprint() == macFingerprint;
    }
    // The variant has two alternatives, so a source that is not an invitation holds a code and
    // this get cannot throw.
    return std::get<PairingCode>(value_).matches(macFingerprint);
}

PairingTicket PairingTicket::make(Source source, std::string_view name, base::Instant now) {
    // The name is copied out before the source is moved into the ticket below; the other way round
    // would read a moved-from invitation.
    std::string macName =
        source.isQR() ? std::get<PairingInvitation>(source.value()).serviceName() : LinkText::clean(name);
    return PairingTicket{std::move(source), std::move(macName), now + lifetime, 0};
}

std::string PairingTicket::describe() const {
    const std::string sourceText = source.isQR() ? std::get<PairingInvitation>(source.value()).describe()
                                                 : std::get<PairingCode>(source.value()).describe();
    return base::CaseText("PairingTicket")
        .printedField("source", sourceText)
        .field("macName", macName)
        .field("expiresAt", expiresAt.nanoseconds())
        .field("mismatches", mismatches)
        .str();
}

}  // namespace morvit_link
