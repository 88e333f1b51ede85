#include <gtest/gtest.h>

#include "DiridaZurudidor/Panel/CableOfferRow.h"
#include "DiridaZurudidor/Panel/PanelRows.h"
#include "DiridaZurudidor/Panel/WelcomeFlow.h"
#include "DiridaZurudidor/Panel/WifiAllowRow.h"
#include "DiridaZurudidorCore/PairingQuestion.h"
#include "DiridaZurudidorCore/PairingShortCode.h"

namespace dirida_zurudidor::panel {
namespace {

using core::PairingQuestion;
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
    EXPECT_FALSE(cable->keeping);
    // Its Allow being kept is the same question, taken; another iPad's pairing being kept is not.
    auto kept = cableOffer("Morvit Studio", iPadHex);
    kept.keepingCablePairing = std::string(64, 'c');
    EXPECT_FALSE(PairingQuestion::cable(kept)->keeping);
    kept.keepingCablePairing = iPadHex;
    EXPECT_TRUE(PairingQuestion::cable(kept)->keeping);
    EXPECT_EQ(PairingQuestion::cable(kept)->gateKey(), cable->gateKey());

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
    // The welcome window words each question as the rows do: its own route's sentence,
    // then what a paired iPad can do under the code.
    for (const auto& [status, question] :
         {std::pair{cableOffer("Morvit Studio", iPadHex), *cable}, std::pair{asking, *wifi}}) {
        const auto flow = WelcomeFlow::make(status, false, std::nullopt);
        const auto scene = WelcomeScene::make(flow, status, false);
        ASSERT_GE(scene.elements.size(), 4U);
        EXPECT_EQ(scene.elements[0].text, question.title());
        EXPECT_EQ(scene.elements[1].text, question.detail());
        EXPECT_EQ(scene.elements[2].text, question.code) << "the code whole, in one piece";
        EXPECT_EQ(scene.elements[1].text + " " + scene.elements[3].text, question.text());
    }
    EXPECT_EQ(CableOfferRow::subtitle(), cable->text());
    EXPECT_EQ(WifiAllowRow::subtitle(), wifi->text());
}

// With both questions pending, the panel's rows and the welcome window put the Wi-Fi
// question first, as the settings window lists them.
TEST(PairingQuestion, OneOrderInEveryWindow) {
    auto both = cableOffer("Morvit Studio", std::string(64, 'b'));
    both.wifiAllow = morvit_receiver::WifiAllowQuestion{"ZazoVev Desk", "1A2B-3C4D", "ab12"};
    PanelRowInputs inputs;
    inputs.status = both;
    inputs.accessibilityGranted = true;
    std::vector<PanelRow::Kind> kinds;
    for (const auto& row : PanelRowList::make(inputs)) {
        kinds.push_back(row.kind);
    }
    EXPECT_EQ(kinds, (std::vector<PanelRow::Kind>{PanelRow::Kind::wifiAllow, PanelRow::Kind::cableOffer,
                                                  PanelRow::Kind::pauseInput}));
    const auto flow = WelcomeFlow::make(both, false, std::nullopt);
    EXPECT_EQ(flow.scene, Scene::allowWiFi);
    EXPECT_EQ(WelcomeScene::make(flow, both, false).elements[0].text, "Allow Vesk XT Desk?");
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
