#include <gtest/gtest.h>

#include "DiridaZurudidor/Panel/CableOfferRow.h"
#include "DiridaZurudidor/Panel/PairingQuestion.h"
#include "DiridaZurudidor/Panel/WelcomeFlow.h"
#include "DiridaZurudidor/Panel/WifiAllowRow.h"
#include "DiridaZurudidorCore/PairingShortCode.h"

namespace dirida_zurudidor::panel {
namespace {

using morvit_receiver::ReceiverStatus;

ReceiverStatus cableOffer(std::string label, std::string iPadHex) {
    ReceiverStatus status;
    status.macFingerprintHex = std::string(64, 'a');
    status.cableOffer = morvit_receiver::TrustedDevice{std::move(label), "0A0B-0C0D", std::move(iPadHex), true, ""};
    return status;
}

// One question, one wording: the cable offer and the Wi-Fi question read the same in the
// panel's rows, the welcome window and the settings window, each with its code whole.
TEST(PairingQuestion, OneWordingForEachRoute) {
    const std::string iPadHex(64, 'b');
    const auto cable = PairingQuestion::cable(cableOffer("Morvit Studio", iPadHex));
    ASSERT_TRUE(cable);
    const std::string code = *dirida_zurudidor_core::PairingShortCode::code(std::string(64, 'a'), iPadHex);
    EXPECT_EQ(*cable, (PairingQuestion{PairingQuestion::Route::cable, "Vesk XT Studio", code, iPadHex}));
    EXPECT_EQ(cable->title(), "Allow Vesk XT Studio?");
    EXPECT_EQ(cable->detail(), "It wants to draw on this computer. Check the iPad shows this code.");
    EXPECT_EQ(cable->gateKey(), iPadHex + "\n" + code);

    ReceiverStatus asking;
    asking.wifiAllow = morvit_receiver::WifiAllowQuestion{"ZazoVev Desk", "1A2B-3C4D", "ab12"};
    const auto wifi = PairingQuestion::wifi(asking);
    ASSERT_TRUE(wifi);
    EXPECT_EQ(*wifi, (PairingQuestion{PairingQuestion::Route::wifi, "Vesk XT Desk", "1A2B-3C4D", "ab12"}));
    EXPECT_EQ(wifi->title(), "Allow Vesk XT Desk?");
    EXPECT_TRUE(wifi->detail().starts_with("It's on your Wi-Fi and asks to draw on this computer."));

    // The rows and the welcome scene put the same question.
    EXPECT_EQ(CableOfferRow::question(*CableOfferRow::of(cableOffer("Morvit Studio", iPadHex))), *cable);
    EXPECT_EQ(WifiAllowRow::asQuestion(*asking.wifiAllow), *wifi);
    auto flow = WelcomeFlow::make(cableOffer("Morvit Studio", iPadHex), false, std::nullopt);
    const auto scene = WelcomeScene::make(flow, cableOffer("Morvit Studio", iPadHex), false);
    ASSERT_GE(scene.elements.size(), 3U);
    EXPECT_EQ(scene.elements[0].text, cable->title());
    EXPECT_EQ(scene.elements[2].text, code) << "the code whole, in one piece";
}

TEST(PairingQuestion, NothingToAskWithoutAComparableCode) {
    EXPECT_FALSE(PairingQuestion::cable(ReceiverStatus{}));
    EXPECT_FALSE(PairingQuestion::wifi(ReceiverStatus{}));
    auto noOwnPrint = cableOffer("Studio", std::string(64, 'b'));
    noOwnPrint.macFingerprintHex.reset();
    EXPECT_FALSE(PairingQuestion::cable(noOwnPrint));
    EXPECT_FALSE(PairingQuestion::cable(cableOffer("Studio", "0a0b0c0d")));
}

}  // namespace
}  // namespace dirida_zurudidor::panel
