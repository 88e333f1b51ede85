#include <gtest/gtest.h>

#include "DiridaZurudidor/Panel/CableOfferRow.h"
#include "DiridaZurudidorCore/CompanionCopy.h"
#include "DiridaZurudidorCore/PairingShortCode.h"

namespace dirida_zurudidor::panel {
namespace {

base::Instant at(double seconds) {
    return base::Instant() + base::Duration::fromSeconds(seconds);
}

const std::string macHex(64, 'a');

morvit_receiver::ReceiverStatus offering(std::string label, std::string iPadHex) {
    morvit_receiver::ReceiverStatus status;
    status.macFingerprintHex = macHex;
    status.cableOffer = morvit_receiver::TrustedDevice{std::move(label), "", std::move(iPadHex), true, ""};
    return status;
}

TEST(CableOfferRow, TextsCodeAndKeyOfTheOffer) {
    const std::string iPadHex(64, 'b');
    const auto offer = CableOfferRow::of(offering("Morvit Studio", iPadHex));
    ASSERT_TRUE(offer);
    const std::string code = *dirida_zurudidor_core::PairingShortCode::code(macHex, iPadHex);
    EXPECT_EQ(offer->code, code);
    EXPECT_EQ(offer->key, iPadHex);
    CableOfferRow row;
    row.offer = *offer;
    EXPECT_EQ(row.title(), "Allow Vesk XT Studio?");
    EXPECT_EQ(CableOfferRow::subtitle(),
              "It wants to draw on this computer. Check the iPad shows this code. " +
                  std::string(dirida_zurudidor_core::PairingCopy::pairedCan));
    EXPECT_EQ(CableOfferRow::questionKey(*offer), iPadHex + "\n" + code);
    EXPECT_FALSE(CableOfferRow::of(morvit_receiver::ReceiverStatus{}));
}

// The row slides in: the gate waits for its arrival to settle, then each answer
// names the offer's fingerprint; another iPad closes the gate at once.
TEST(CableOfferRow, GatedUntilTheRowSettlesAndReArmedForAnotherIPad) {
    for (const bool reduce : {false, true}) {
        CableOfferRow row;
        const std::string first(64, 'b');
        const auto wake = row.show(*CableOfferRow::of(offering("Studio", first)), at(0), reduce);
        ASSERT_TRUE(wake);
        EXPECT_NEAR((wake->at - at(0)).inMilliseconds(), reduce ? 150 : 443.7, 0.05);
        EXPECT_FALSE(row.press(true));
        row.gate.wake(wake->token);
        EXPECT_EQ(row.press(true), (CableAnswer{first, true}));
        EXPECT_EQ(row.press(false), (CableAnswer{first, false}));
        EXPECT_FALSE(row.show(*CableOfferRow::of(offering("Studio", first)), at(1), reduce));

        const std::string second(64, 'c');
        const auto again = row.show(*CableOfferRow::of(offering("Desk", second)), at(2), reduce);
        ASSERT_TRUE(again);
        EXPECT_FALSE(row.press(true)) << "closed at once for another iPad";
        row.gate.wake(again->token);
        EXPECT_EQ(row.press(false), (CableAnswer{second, false}));
    }
}

// An Allow being kept takes the answers: none is given while the store works, however open the
// gate; the same question, so the gate stays as it was and the answers come back at once if
// the offer stays after the store failed.
TEST(CableOfferRow, AnAllowBeingKeptTakesTheAnswers) {
    const std::string iPadHex(64, 'b');
    CableOfferRow row;
    auto status = offering("Studio", iPadHex);
    const auto wake = row.show(*CableOfferRow::of(status), at(0), true);
    ASSERT_TRUE(wake);
    row.gate.wake(wake->token);
    ASSERT_TRUE(row.answerOpen());
    status.keepingCablePairing = std::string(64, 'c');
    EXPECT_FALSE(CableOfferRow::of(status)->keeping) << "another iPad's pairing";
    status.keepingCablePairing = iPadHex;
    EXPECT_FALSE(row.show(*CableOfferRow::of(status), at(1), true)) << "not a new question";
    EXPECT_TRUE(row.offer.keeping);
    EXPECT_TRUE(CableOfferRow::question(row.offer).keeping);
    EXPECT_FALSE(row.answerOpen());
    EXPECT_FALSE(row.press(true));
    EXPECT_FALSE(row.press(false));
    status.keepingCablePairing.reset();
    row.show(*CableOfferRow::of(status), at(2), true);
    EXPECT_EQ(row.press(true), (CableAnswer{iPadHex, true}));
}

}  // namespace
}  // namespace dirida_zurudidor::panel
