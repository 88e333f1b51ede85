/*
 * Pins what the receiver reports about itself: the default status and its equality, the texts of
 * errors and pen phases, the countdown of the pairing window, and the details shown for paired
 * devices. Two tests go from text back to meaning, for pen phases and for the version gap read out
 * of a link's close text. Device tests build their fingerprints from one helper, so the expected
 * hex can be worked out from a single starting byte. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "Base/EnumCases.h"
#include "MorvitReceiver/ReceiverStatus.h"

namespace morvit_receiver {
namespace {

using morvit_link::PeerFingerprint;
using morvit_link::TrustOrigin;
using morvit_link::TrustRecord;

// Fills the fingerprint with consecutive bytes: 0x1A gives 1A, 1B, 1C and so on. The cast wraps to
// zero after 255, so a high start is still valid.
PeerFingerprint fingerprint(std::uint8_t first) {
    std::array<std::uint8_t, PeerFingerprint::length> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(first + i);
    }
    return PeerFingerprint(bytes);
}

TEST(ReceiverStatus, DefaultsAndEquality) {
    const ReceiverStatus status;
    EXPECT_FALSE(status.running);
    EXPECT_EQ(status.wifi, ReceiverStatus::Transport::off());
    EXPECT_EQ(status.usb, ReceiverStatus::Transport::off());
    EXPECT_TRUE(status.inputEnabled);
    EXPECT_EQ(status.pen, ReceiverStatus::Pen::away);
    EXPECT_EQ(status.timing, morvit_diagnostics::ReceiverTiming());
    EXPECT_EQ(status, ReceiverStatus());

    auto sampled = status;
    // One timing sample of 700 ns is enough to make two statuses differ, so timing takes part in
    // the comparison.
    sampled.timing.noteReceiveToPost(base::Instant::fromNanoseconds(0), base::Instant::fromNanoseconds(700));
    EXPECT_NE(sampled, status);
    auto failing = status;
    failing.usb = ReceiverStatus::Transport::failed("usbmuxd unreachable");
    EXPECT_NE(failing, status);
    EXPECT_NE(ReceiverStatus::Transport::failed("a"), ReceiverStatus::Transport::failed("b"));
    EXPECT_EQ(failing.usb.describe(), "failed(\"usbmuxd unreachable\")");
    EXPECT_EQ(ReceiverStatus::Transport::ready().describe(), "ready");
    // Retrying is not a state of its own: it is a failure whose text ends in "; retrying", so code
    // that looks for failures sees it too.
    EXPECT_EQ(ReceiverStatus::Transport::retrying("port 47000 is taken"),
              ReceiverStatus::Transport::failed("port 47000 is taken; retrying"));
    EXPECT_EQ(ReceiverStatus::postingError("down"), "Posting down failed");
    EXPECT_EQ(ReceiverStatus::releaseError("keyUp"), "Release failed: keyUp");

    // The key text counts in the comparison even when a button is also held.
    EXPECT_NE(ReceiverStatus::Attention::stillHeld(true, "Shift"),
              ReceiverStatus::Attention::stillHeld(true, ""));
    EXPECT_EQ(ReceiverStatus::Attention::stillHeld(false, "Shift").describe(),
              "stillHeld(button: false, keys: \"Shift\")");
    EXPECT_EQ(ReceiverStatus::pairingAttemptLimit, 5);
    EXPECT_EQ(ReceiverStatus::pairingWindowMinutes, 2);
    // The two minutes above in nanoseconds: 2 x 60 x 1'000'000'000.
    EXPECT_EQ(pairingWindow.count(), 120'000'000'000u);
}

TEST(ReceiverStatus, PenTextsMakeThePhaseOnlyOnAnExactMatch) {
    // Goes over the whole enumeration, so a new phase is covered here without a change to the
    // test.
    for (const auto pen : base::allCases<ReceiverStatus::Pen>) {
        EXPECT_EQ(base::fromRaw<ReceiverStatus::Pen>(rawValue(pen)), pen);
    }
    EXPECT_EQ(rawValue(ReceiverStatus::Pen::touching), "touching");
    EXPECT_EQ(rawValue(ReceiverStatus::Pen::hovering), "hovering");
    EXPECT_EQ(base::fromRaw<ReceiverStatus::Pen>("Touching"), std::nullopt);
    EXPECT_EQ(base::fromRaw<ReceiverStatus::Pen>("away "), std::nullopt);
}

TEST(ReceiverStatus, VersionGapFromACloseText) {
    using Gap = ReceiverStatus::VersionGap;
    struct Case {
        const char* text;
        std::optional<Gap> gap;
    };
    // The own version passed in below is 2, so peer 3 means this side is older, peer 1 or 0 means
    // the iPad is, and peer 2 is no gap. The marker may follow other text. The number may have
    // leading zeros, as 00003 does, but 70000 and 123456 are beyond 16 bits and give nothing, as
    // do a missing number, a sign or a missing space.
    const Case cases[] = {
        {"versionMismatch(peer: 3)", Gap::macOlder},
        {"versionMismatch(peer: 1)", Gap::iPadOlder},
        {"link closed: versionMismatch(peer: 0)", Gap::iPadOlder},
        {"versionMismatch(peer: 65535)", Gap::macOlder},
        {"versionMismatch(peer: 00003)", Gap::macOlder},
        {"versionMismatch(peer: 2)", std::nullopt},
        {"versionMismatch(peer: 123456)", std::nullopt},
        {"versionMismatch(peer: 70000)", std::nullopt},
        {"versionMismatch(peer: )", std::nullopt},
        {"versionMismatch(peer: -3)", std::nullopt},
        {"versionMismatch(peer:3)", std::nullopt},
        {"timeout", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReceiverStatus::versionGapFromCloseText(c.text, 2), c.gap) << c.text;
    }
}

TEST(ReceiverStatus, PairingSecondsLeftRoundUpAndNeverGoNegative) {
    // Starts at 50 s instead of zero, so that the last check can go 3 s back and still have a
    // positive instant.
    const auto now = base::Instant::fromNanoseconds(50'000'000'000);
    // 1200 ms left shows as 2 and a single nanosecond as 1, so the countdown reaches 0 just when
    // the window has ended.
    EXPECT_EQ(ReceiverStatus::secondsLeft(now + base::Duration::milliseconds(1200), now), 2);
    EXPECT_EQ(ReceiverStatus::secondsLeft(now + base::Duration::seconds(120), now), 120);
    EXPECT_EQ(ReceiverStatus::secondsLeft(now + base::Duration::nanoseconds(1), now), 1);
    EXPECT_EQ(ReceiverStatus::secondsLeft(now, now), 0);
    EXPECT_EQ(ReceiverStatus::secondsLeft(now - base::Duration::seconds(3), now), 0);
}

TEST(TrustedDevice, FromRecordsAndOffers) {
    struct Case {
        TrustOrigin origin;
        bool needsConfirmation;
        const char* pairedBy;
    };
    // The two allow rows differ in needsConfirmation alone: when it is set, the text asks for the
    // cable instead of naming how the device was paired.
    const Case cases[] = {
        {TrustOrigin::wired, false, "USB cable"},
        {TrustOrigin::firstUse, false, "first use (older build)"},
        {TrustOrigin::code, false, "code"},
        {TrustOrigin::qr, false, "QR code"},
        {TrustOrigin::allow, false, "Allow on Wi-Fi"},
        {TrustOrigin::allow, true, "not confirmed: plug it in and choose Pair"},
    };
    for (const auto& c : cases) {
        const TrustRecord record(fingerprint(0x1A), c.origin, "Studio iPad", c.needsConfirmation);
        const auto device = TrustedDevice::trusted(record);
        EXPECT_EQ(device.pairedBy, c.pairedBy);
        EXPECT_EQ(device.label, "Studio iPad");
        // The short text covers the first eight bytes, 1A to 21, while fingerprintHex below must
        // match the fingerprint's own hex form.
        EXPECT_EQ(device.fingerprint, "1A1B-1C1D-1E1F-2021");
        EXPECT_EQ(device.fingerprintHex, fingerprint(0x1A).hex());
        EXPECT_EQ(device.wired, c.origin == TrustOrigin::wired);
    }
    const auto offer = TrustedDevice::offering("Desk iPad", fingerprint(2));
    // An offer counts as wired and has an empty pairedBy text, as there is no trust record to take
    // an origin from.
    EXPECT_EQ(offer,
              (TrustedDevice{"Desk iPad", fingerprint(2).shortText(), fingerprint(2).hex(), true, ""}));
}

TEST(WifiAllowQuestion, MatchesOnlyItsOwnFingerprintAndCode) {
    const WifiAllowQuestion question{"Studio iPad", "1A2B-3C4D", "ABCD"};
    EXPECT_TRUE(question.matches("ABCD", "1A2B-3C4D"));
    EXPECT_FALSE(question.matches("ABCE", "1A2B-3C4D"));
    EXPECT_FALSE(question.matches("ABCD", "1A2B-3C4E"));
    // A question without a code can't be answered: even an empty code with the right fingerprint
    // is refused.
    const WifiAllowQuestion blank{"Studio iPad", "1A2B-3C4D", ""};
    EXPECT_FALSE(blank.matches("", "1A2B-3C4D"));
}

}  // namespace
}  // namespace morvit_receiver
