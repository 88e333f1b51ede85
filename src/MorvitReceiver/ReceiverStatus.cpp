/*
 * Turns the receiver's state into the short texts and yes-or-no answers shown to the owner. Trust
 * records become display rows, transport and attention values become text, and a peer's close text
 * becomes a verdict on which side is older. The functions here work from their arguments or their
 * own value and keep no shared state, so they need no order of calls. Input that can't be read
 * gives an empty result, not an error.
 */
#include "MorvitReceiver/ReceiverStatus.h"

#include <cerrno>
#include <charconv>
#include <utility>
#include <variant>

#include "Base/CaseText.h"
#include "Base/Overloaded.h"
#include "MorvitUSB/UsbLinkEvent.h"

namespace morvit_receiver {

// Both fingerprint forms come from the same record, so the short text and the hex always name the
// same key.
TrustedDevice TrustedDevice::trusted(const morvit_link::TrustRecord& record) {
    return TrustedDevice{.label = record.label(),
                         .fingerprint = record.fingerprint().shortText(),
                         .fingerprintHex = record.fingerprint().hex(),
                         .wired = record.origin() == morvit_link::TrustOrigin::wired,
                         .pairedBy = pairedByText(record)};
}

// There is no trust record to read here, so the origin is fixed as wired and the pairing text
// stays empty.
TrustedDevice TrustedDevice::offering(std::string label, const morvit_link::PeerFingerprint& fingerprint) {
    return TrustedDevice{.label = std::move(label),
                         .fingerprint = fingerprint.shortText(),
                         .fingerprintHex = fingerprint.hex(),
                         .wired = true,
                         .pairedBy = ""};
}

std::string TrustedDevice::pairedByText(const morvit_link::TrustRecord& record) {
    // Tested before the origin: an unconfirmed record shows what to do next, even where its origin
    // would have a text of its own.
    if (record.needsConfirmation()) {
        return "not confirmed: plug it in and choose Pair";
    }
    switch (record.origin()) {
        case morvit_link::TrustOrigin::wired:
            return "USB cable";
        case morvit_link::TrustOrigin::firstUse:
            return "first use (older build)";
        case morvit_link::TrustOrigin::code:
            return "code";
        case morvit_link::TrustOrigin::qr:
            return "QR code";
        case morvit_link::TrustOrigin::allow:
            return "Allow on Wi-Fi";
    }
    // Reached only by a value outside the enumerators above.
    return "code";
}

// Builds one example of each failure text, with the given part standing where the variable detail
// would go: six listener and setup texts, then eight from the cable's Listen.
std::vector<std::string> ReceiverStatus::Transport::failureSamples(std::string_view part) {
    // Each way the cable's Listen fails has its sample: a case added there is added here.
    using Listen = morvit_usb::UsbListenFailure;
    using Session = morvit_usb::UsbmuxListenSession::FailReason;
    // Six Listen alternatives, one of them a session with three reasons, make 5 + 3 = 8 samples
    // below. A changed count stops the build, but swapping one alternative for another does not.
    static_assert(std::variant_size_v<Listen::Value> == 6);
    static_assert(std::variant_size_v<Session::Value> == 3);
    const std::string cannotStart = std::string(cannotListen) + std::string(part);
    // The reason is read out of what retrying returns, so the sample follows its wording; retrying
    // must yield a Failed for this.
    std::vector<std::string> samples{
        retrying(cannotStart).as<Failed>()->reason,
        cannotStart,
        retrying(listenerStopped).as<Failed>()->reason,
        std::string(listenerStopped),
        std::string(noQuicTransport),
        std::string(noLinkIdentity),
    };
    for (const Listen& failure :
         {Listen::cannotReach(morvit_usb::UnixSocket::Address::local(std::string(part)),
                              morvit_usb::UnixSocket::ConnectError::connect(EACCES)),
          Listen::listenNotSent(), Listen::daemonClosed(), Listen::noListenResult(), Listen::cannotWatch(),
          Listen::session(Session::malformedMessage(morvit_usb::UsbmuxError::missingKey(std::string(part)))),
          Listen::session(Session::notificationBeforeResult()),
          Listen::session(Session::refused(morvit_usb::UsbmuxResult::badCommand()))}) {
        samples.push_back(failure.describe());
    }
    return samples;
}

std::string ReceiverStatus::Transport::describe() const {
    // There is no catch-all, so a new alternative fails to compile until it gets a text.
    return std::visit(
        base::Overloaded{
            [](const Failed& failed) { return base::CaseText("failed").value(failed.reason).str(); },
            [](const Off&) { return std::string("off"); },
            [](const Starting&) { return std::string("starting"); },
            [](const Ready&) { return std::string("ready"); },
        },
        value_);
}

std::string ReceiverStatus::Attention::describe() const {
    return std::visit(base::Overloaded{
                          [](const StillHeld& held) {
                              return base::CaseText("stillHeld")
                                  .field("button", held.button)
                                  .field("keys", held.keys)
                                  .str();
                          },
                          [](const OutputFailed&) { return std::string("outputFailed"); },
                      },
                      value_);
}

// With ours at 3, a text holding "versionMismatch(peer: 2" gives iPadOlder; with ours at 1 it
// gives macOlder.
std::optional<ReceiverStatus::VersionGap> ReceiverStatus::versionGapFromCloseText(std::string_view text,
                                                                                  std::uint16_t ours) {
    static constexpr std::string_view marker = "versionMismatch(peer: ";
    const auto found = text.find(marker);
    if (found == std::string_view::npos) {
        return std::nullopt;
    }
    // Six characters are one more than the longest valid number, so "123456" counts six digits and
    // is refused instead of being read as 12345.
    const std::string_view after = text.substr(found + marker.size(), 6);
    std::size_t digits = 0;
    while (digits < after.size() && after[digits] >= '0' && after[digits] <= '9') {
        ++digits;
    }
    if (digits == 0 || digits > 5) {
        return std::nullopt;
    }
    std::uint32_t peer = 0;
    const auto parsed = std::from_chars(after.data(), after.data() + digits, peer);
    // Five digits can still exceed 16 bits, as 70000 does. Equal versions are no gap, which leaves
    // the comparison below just two outcomes.
    if (parsed.ec != std::errc() || peer > 65535 || peer == ours) {
        return std::nullopt;
    }
    return ours > peer ? VersionGap::iPadOlder : VersionGap::macOlder;
}

std::int64_t ReceiverStatus::secondsLeft(base::Instant expiresAt, base::Instant now) {
    const std::uint64_t left = expiresAt.since(now).count();
    // Rounds up, so 1,500,000,000 ns shows 2 and zero shows only when nothing is left. Adding the
    // remainder's second after dividing avoids overflow near the top of the range.
    return static_cast<std::int64_t>(left / 1'000'000'000 + (left % 1'000'000'000 != 0 ? 1 : 0));
}

// The locked copies matter only for a locked keyring; the other states decide alone.
bool ReceiverStatus::offersNewKey(KeychainLock lock, const std::vector<std::string>& lockedCopies) {
    switch (lock) {
        case KeychainLock::locked:
            // Where the open keyring holds the key and a locked one only may
            // hold a newer list, a new key would lose every paired iPad for
            // nothing.
            return lockedCopies.empty();
        case KeychainLock::noKeyring:
        case KeychainLock::unreachable:
        case KeychainLock::noSessionBus:
        case KeychainLock::keyringEmpty:
        case KeychainLock::keyFilesEmpty:
        // What cannot be read is replaced only on this click.
        case KeychainLock::keyringKeyDamaged:
        case KeychainLock::keyFilesKeyDamaged:
            return true;
        case KeychainLock::noStore:
        case KeychainLock::noStoreKeyringAway:
            // There is nowhere to keep one.
            return false;
        case KeychainLock::keyringOtherKey:
        case KeychainLock::keyFilesOtherKey:
            // It would put the key found out of the way for good.
            return false;
    }
    // An unlisted value gets no offer, the answer that replaces no key.
    return false;
}

std::string_view caseName(ReceiverStatus::KeychainApproval approval) {
    // Any value but needed reads as stillRefused, so a third case would need its own branch.
    return approval == ReceiverStatus::KeychainApproval::needed ? "needed" : "stillRefused";
}

std::string_view caseName(ReceiverStatus::VersionGap gap) {
    return gap == ReceiverStatus::VersionGap::macOlder ? "macOlder" : "iPadOlder";
}

}  // namespace morvit_receiver
