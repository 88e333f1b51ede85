/*
 * Checks the rules behind pairing an iPad with this computer: the stored scope and its
 * explanations, the private service name, the short code both devices compare, and which question,
 * offer or page a window shows. A ReceiverStatus is the usual input; static functions turn it into
 * a phase, a list of questions or an offer, with the short code worked out from the two
 * fingerprints on the way. RemoveAllIPads and PairingSurfaces keep state between calls, so the
 * lines of their tests depend on the ones before. Expected texts are compared word for word, so a
 * change of wording has to be made here too.
 */
#include <gtest/gtest.h>

#include "DiridaZurudidorCore/CompanionCopy.h"
#include "DiridaZurudidorCore/MacWelcome.h"
#include "DiridaZurudidorCore/PairingQuestion.h"
#include "DiridaZurudidorCore/PairingScope.h"
#include "DiridaZurudidorCore/PairingShortCode.h"
#include "DiridaZurudidorCore/PairingSurfaces.h"
#include "DiridaZurudidorCore/PeerLabel.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Preferences/MemoryPreferences.h"

namespace dirida_zurudidor_core {
namespace {

using platform::preferences::MemoryPreferences;
using platform::preferences::Value;

// 64 hex digits make 32 bytes, the length a short code needs. This value is lower case and the
// next one mixes both cases, so each code built from the pair also shows that letter case in the
// input is accepted.
const std::string macHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string iPadHex = "FFEEDDCCBBAA99887766554433221100ffeeddccbbaa99887766554433221100";

TEST(PairingScope, StoredForm) {
    // Just the exact text "public" opens the public scope. A missing value, another spelling or a
    // value of the wrong type falls back to home instead of failing.
    const std::vector<std::pair<std::optional<Value>, PairingScope>> cases{
        {std::nullopt, PairingScope::home},          {Value::text("public"), PairingScope::publicScope},
        {Value::text("Public"), PairingScope::home}, {Value::text("home"), PairingScope::home},
        {Value::boolean(true), PairingScope::home},
    };
    for (const auto& [stored, scope] : cases) {
        MemoryPreferences store;
        if (stored) {
            // Plants a value without going through save(), so load() also meets forms such as a
            // boolean.
            store.writeFromOutside(PairingScopes::key, *stored);
        }
        EXPECT_EQ(PairingScopes::load(store), scope) << (stored ? stored->describe() : "none");
    }
    MemoryPreferences store;
    ASSERT_TRUE(PairingScopes::save(PairingScope::publicScope, store));
    // Reads the raw entry on purpose. If the key or the word changed, settings already stored
    // would no longer match and would load as home.
    EXPECT_EQ(store.text("pairing.scope"), "public");
    EXPECT_EQ(PairingScopes::load(store), PairingScope::publicScope);
    EXPECT_EQ(PairingScopes::title(PairingScope::publicScope), "Public");
    EXPECT_EQ(PairingScopes::title(PairingScope::home), "Home");
    // The scope decides how the sentence opens and the bar decides what can be done now. Both
    // scopes share the closing words about encryption.
    EXPECT_EQ(PairingScopes::explanation(PairingScope::home, PairingBar::none),
              "Home: iPads on this Wi-Fi see this computer by name and can pair with the code it shows. "
              "Wi-Fi is encrypted.");
    EXPECT_EQ(PairingScopes::explanation(PairingScope::publicScope, PairingBar::none),
              "Public: this computer hides its name on the network and never opens pairing by itself. iPads "
              "pair by cable, or with a code you open here. Wi-Fi is encrypted.");
    // While the pairing key is held back no code is shown and no iPad can pair, by cable or code:
    // each scope says so, and when pairing comes back.
    EXPECT_EQ(PairingScopes::explanation(PairingScope::home, PairingBar::keysHeld),
              "Home: no code is shown while the pairing key is held back. Once your keyring answers, or "
              "with a new key, iPads on this Wi-Fi see this computer by name and can pair with the code it "
              "shows. Wi-Fi is encrypted.");
    EXPECT_EQ(PairingScopes::explanation(PairingScope::publicScope, PairingBar::keysHeld),
              "Public: this computer hides its name on the network and never opens pairing by itself. No "
              "iPad can pair while the pairing key is held back; once your keyring answers, or with a new "
              "key, iPads pair by cable, or with a code you open here. Wi-Fi is encrypted.");
    // A damaged list, keys unusable otherwise, or a Wi-Fi on which no iPad finds this computer:
    // each scope says what holds now, never that iPads see this computer or can pair.
    EXPECT_EQ(PairingScopes::explanation(PairingScope::publicScope, PairingBar::listDamaged),
              "Public: this computer hides its name on the network and never opens pairing by itself. No "
              "iPad can pair while the list of trusted iPads is damaged; once Forget all iPads starts a new "
              "list, iPads pair by cable, or with a code you open here. Wi-Fi is encrypted.");
    EXPECT_EQ(PairingScopes::explanation(PairingScope::publicScope, PairingBar::keysUnusable),
              "Public: this computer hides its name on the network and never opens pairing by itself. No "
              "iPad can pair while pairing is unavailable; once it is available again, iPads pair by cable, "
              "or with a code you open here. Wi-Fi is encrypted.");
    // This bar leaves the cable route open, unlike the damaged list and unusable keys above; the
    // condition applies to the code alone.
    EXPECT_EQ(PairingScopes::explanation(PairingScope::publicScope, PairingBar::wifiUnseen),
              "Public: this computer hides its name on the network and never opens pairing by itself. iPads "
              "pair by cable, or with a code you open here once they can find this computer on Wi-Fi (see "
              "Wi-Fi under Connect over, above). Wi-Fi is encrypted.");
    // Held keys while Wi-Fi is off or not advertised too: their end alone does not let iPads
    // find this computer, and neither scope says it would.
    EXPECT_EQ(
        PairingScopes::explanation(PairingScope::home, PairingBar::keysHeld, true),
        "Home: no code is shown while the pairing key is held back, and iPads on this Wi-Fi cannot find "
        "this computer now (see Wi-Fi under Connect over, above). Once your keyring answers, or with a "
        "new key, and once they can find it, they see it by name and can pair with the code it shows. "
        "Wi-Fi is encrypted.");
    EXPECT_EQ(PairingScopes::explanation(PairingScope::publicScope, PairingBar::listDamaged, true),
              "Public: this computer hides its name on the network and never opens pairing by itself. No "
              "iPad can pair while the list of trusted iPads is damaged; once Forget all iPads starts a new "
              "list, iPads pair by cable, or with a code you open here once they can find this computer on "
              "Wi-Fi (see Wi-Fi under Connect over, above). Wi-Fi is encrypted.");
    // A damaged key comes back with a copy of it, or is replaced: no keyring's answer mends it.
    EXPECT_EQ(PairingScopes::explanation(PairingScope::home, PairingBar::keyDamaged),
              "Home: no code is shown while the pairing key can't be read. Once a copy of it is back, or with a "
              "new key, iPads on this Wi-Fi see this computer by name and can pair with the code it shows. "
              "Wi-Fi is encrypted.");
    EXPECT_EQ(PairingScopes::explanation(PairingScope::home, PairingBar::none, true),
              PairingScopes::explanation(PairingScope::home, PairingBar::none))
        << "nothing but the keys' bars says it twice";
    // Picks one of two given strings: the home text comes first, the public text second.
    EXPECT_EQ(PairingScopes::text(PairingScope::publicScope, "h", "p"), "p");
    EXPECT_EQ(base::fromRaw<PairingScope>(std::string_view("public")), PairingScope::publicScope);
}

TEST(PrivateServiceName, MakeAndRecognise) {
    const std::array<std::uint8_t, 6> zeros{};
    const std::array<std::uint8_t, 7> ones{255, 255, 255, 255, 255, 255, 0};
    // Six bytes make a name, so the seventh, 0, leaves no trace; with five bytes there is no name
    // at all.
    EXPECT_EQ(PrivateServiceName::make(zeros), "Vesk XT 222222");
    EXPECT_EQ(PrivateServiceName::make(ones), "Vesk XT 999999");
    // Each byte is taken modulo 31 into the digits 2 to 9 followed by the capitals without I, L
    // and O. So 8 gives A, 30 gives Z, 31 and 62 wrap to 2, 9 gives B, and 100 - 93 = 7 gives 9.
    // The 255 above leaves 7 as well, hence its row of nines.
    const std::array<std::uint8_t, 6> mixed{8, 30, 31, 62, 9, 100};
    EXPECT_EQ(PrivateServiceName::make(mixed), "Vesk XT AZ22B9");
    EXPECT_EQ(PrivateServiceName::make(std::span(zeros).first(5)), std::nullopt);

    platform::crypto::ScriptedRandom random;
    random.script(std::array<std::uint8_t, 6>{0, 1, 2, 3, 4, 5});
    EXPECT_EQ(PrivateServiceName::draw(random), "Vesk XT 234567");
    // When random bytes cannot be had, no name is returned; a fixed fallback would be the same on
    // each computer.
    random.setFailing(true);
    EXPECT_EQ(PrivateServiceName::draw(random), std::nullopt);

    EXPECT_TRUE(PrivateServiceName::isPrivate("Vesk XT ABC234"));
    // The match is exact: one blank after the prefix, then six characters from the alphabet that
    // make() uses. The list tries a wrong length, lower case, each of the left out characters I,
    // L, O, 0 and 1, a missing blank, and a second blank standing in for a character.
    for (const char* name :
         {"Vesk XT ABC23", "Vesk XT ABC2345", "Vesk XT abc234", "Vesk XT ABCI23", "Vesk XT ABCL23",
          "Vesk XT ABCO23", "Vesk XT ABC023", "Vesk XT ABC123", "Vesk XTABC234", "Vesk XT  ABC23"}) {
        EXPECT_FALSE(PrivateServiceName::isPrivate(name)) << name;
    }
}

TEST(RemoveAllIPads, Confirmation) {
    RemoveAllIPads button;
    EXPECT_FALSE(RemoveAllIPads::isOffered(0));
    EXPECT_TRUE(RemoveAllIPads::isOffered(1));
    // With no iPads there is nothing to confirm, so asking has no effect.
    button.ask(0);
    EXPECT_FALSE(button.confirming);
    button.ask(2);
    EXPECT_TRUE(button.confirming);
    // An update with iPads still present keeps the question open; an update to 0 further down
    // closes it.
    button.update(2);
    EXPECT_TRUE(button.confirming);
    // Confirming returns true once and closes the question, so a second press cannot start the
    // removal again.
    EXPECT_TRUE(button.confirm(2));
    EXPECT_FALSE(button.confirming);
    EXPECT_FALSE(button.confirm(2)) << "not confirming any more";
    button.ask(1);
    // The count is checked again at the moment of confirming, since it may have changed after the
    // question was asked.
    EXPECT_FALSE(button.confirm(0)) << "the last iPad was forgotten elsewhere";
    button.ask(1);
    button.update(0);
    EXPECT_FALSE(button.confirming);
    EXPECT_EQ(RemoveAllIPads::title(1), "Remove 1 iPad?");
    EXPECT_EQ(RemoveAllIPads::title(0), "Remove 0 iPads?");
    EXPECT_EQ(RemoveAllIPads::title(3), "Remove 3 iPads?");
}

TEST(PairingShortCode, Codes) {
    const auto code = PairingShortCode::code(macHex, iPadHex);
    ASSERT_TRUE(code);
    // Eight bytes give 16 hex digits, and three dashes split them into groups of four: 16 + 3 =
    // 19.
    EXPECT_EQ(code->size(), 19U);
    for (std::size_t i = 0; i < code->size(); ++i) {
        if (i == 4 || i == 9 || i == 14) {
            EXPECT_EQ((*code)[i], '-');
        } else {
            EXPECT_NE(std::string_view("0123456789ABCDEF").find((*code)[i]), std::string_view::npos) << *code;
        }
    }
    // The digest of label + ours + iPad's, first eight bytes.
    const auto ours = PairingShortCode::bytes(macHex);
    const auto theirs = PairingShortCode::bytes(iPadHex);
    ASSERT_TRUE(ours && theirs);
    // Recomputes the code without the function under test. Both devices must hash the same label
    // and the two fingerprints in the same order, this computer's first, or the codes they show
    // will not match. Hashing the decoded bytes instead of the hex text is what makes letter case
    // irrelevant.
    const auto digest = platform::crypto::sha256(
        {platform::crypto::bytesOf("VeskXT-pair-short-v1"), std::span(*ours), std::span(*theirs)});
    // Room for 19 characters and the closing zero that snprintf writes.
    char expected[20];
    std::snprintf(expected, sizeof expected, "%02X%02X-%02X%02X-%02X%02X-%02X%02X", digest[0], digest[1],
                  digest[2], digest[3], digest[4], digest[5], digest[6], digest[7]);
    EXPECT_EQ(*code, expected);
    EXPECT_EQ(PairingShortCode::label().size(), 20U);

    // Swapping the two fingerprints changes the hashed bytes, so each side has to know which role
    // it has.
    EXPECT_NE(PairingShortCode::code(iPadHex, macHex), code) << "the order matters";
    std::string upper = macHex;
    // Only the letters a to f change here; the digits stay as they are.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return static_cast<char>(std::toupper(c)); });
    EXPECT_EQ(PairingShortCode::code(upper, iPadHex), code);

    // Bad input gives no code at all, in either position: a character that is no hex digit, a
    // blank at the very end, 31 or 33 bytes, and an empty string. Skipping or padding instead
    // would let different inputs share one code.
    std::string withG = macHex;
    withG[10] = 'g';
    std::string withBlank = macHex;
    withBlank[63] = ' ';
    for (const std::string& bad : {withG, withBlank, macHex.substr(0, 62), macHex + "00", std::string()}) {
        EXPECT_EQ(PairingShortCode::code(bad, iPadHex), std::nullopt) << bad;
        EXPECT_EQ(PairingShortCode::code(iPadHex, bad), std::nullopt) << bad;
    }
    // The overload that takes bytes checks the length as well, so 31 bytes are refused without any
    // hex decoding.
    EXPECT_EQ(PairingShortCode::code(std::span(*ours).first(31), std::span(*theirs)), std::nullopt);
}

TEST(PeerLabel, Display) {
    // Certain first words are swapped for the current name, but just when a blank and more text
    // follow. The first row has nothing after its blank and stays as it is, and so do a joined
    // word, a lower case spelling and an empty label.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Morvit ", "Morvit "},           {"Morvit Studio", "Vesk XT Studio"},
        {"ZazoVev Anna", "Vesk XT Anna"}, {"Quorvane X", "Vesk XT X"},
        {"zazovev Anna", "zazovev Anna"}, {"Anna's iPad", "Anna's iPad"},
        {"MorvitStudio", "MorvitStudio"}, {"", ""}};
    for (const auto& [label, shown] : cases) {
        EXPECT_EQ(PeerLabel::display(label), shown) << label;
    }
}

TEST(PairingSurfaces, Visibility) {
    PairingSurfaces surfaces;
    const auto a = PairingSurfaces::Instance::make();
    const auto b = PairingSurfaces::Instance::make();
    EXPECT_NE(a, b);
    // A result is returned only when visibility changes: true for shown, false for hidden, nothing
    // when it stays the same. The second holder and the repeated hold therefore return nothing.
    EXPECT_EQ(surfaces.hold(true, "welcome", a), true);
    EXPECT_EQ(surfaces.hold(true, "welcome", b), std::nullopt);
    EXPECT_EQ(surfaces.hold(true, "welcome", a), std::nullopt);
    EXPECT_EQ(surfaces.holders["welcome"], (std::vector{b, a})) << "held twice: one entry, moved to the end";
    // Miniaturizing hides the surface but keeps its holders, so restoring it makes it visible
    // again without another hold().
    EXPECT_EQ(surfaces.setMiniaturized(PairingSurfaces::welcomeKeys(), true), false);
    EXPECT_EQ(surfaces.setMiniaturized(PairingSurfaces::welcomeKeys(), false), true);
    EXPECT_EQ(surfaces.setAppHidden(true), false);
    // Hiding the app empties the visible set while the holder list stays, which is why the key is
    // back after the next call.
    EXPECT_TRUE(surfaces.visibleKeys().empty());
    EXPECT_EQ(surfaces.setAppHidden(false), true);
    EXPECT_EQ(surfaces.visibleKeys(), PairingSurfaces::Keys{"welcome"});
    // Dropping keys that nobody holds changes nothing and so reports nothing.
    EXPECT_EQ(surfaces.drop(PairingSurfaces::menuKeys()), std::nullopt);
    EXPECT_EQ(surfaces.hold(false, "welcome", a), std::nullopt);
    // The first release above left b holding the key; this one removes the last holder, and that
    // is when the surface counts as gone.
    EXPECT_EQ(surfaces.hold(false, "welcome", b), false);
    EXPECT_FALSE(surfaces.holders.contains("welcome")) << "an empty list is removed";

    PairingSurfaces many;
    std::vector<PairingSurfaces::Instance> instances;
    for (int i = 0; i < 9; ++i) {
        instances.push_back(PairingSurfaces::Instance::make());
        many.hold(true, "devices", instances.back());
    }
    // Nine holds leave eight entries: the list is limited and the oldest holder falls out first.
    // Instances 1 to 8 remain, in the order they were added.
    EXPECT_EQ(many.holders["devices"], std::vector(instances.begin() + 1, instances.end()));
    many.hold(false, "devices", instances[4]);
    // Instance 4 was among the eight, so releasing it leaves 7.
    EXPECT_EQ(many.holders["devices"].size(), 7U);
    many.setMiniaturized(PairingSurfaces::devicesKeys(), true);
    EXPECT_EQ(many.drop(PairingSurfaces::devicesKeys()), std::nullopt) << "it was not visible";
    // drop() also removes the miniaturized mark. If it stayed behind, the next hold of that key
    // would start out hidden.
    EXPECT_EQ(many, PairingSurfaces{});
}

// A status with a cable offer and this computer's fingerprint, the two inputs of a short code.
// Passing fewer than 64 digits gives an offer for which no code can be made.
morvit_receiver::ReceiverStatus offering(std::string fingerprintHex) {
    morvit_receiver::ReceiverStatus status;
    status.macFingerprintHex = macHex;
    status.cableOffer =
        morvit_receiver::TrustedDevice{"ZazoVev Studio", "", std::move(fingerprintHex), true, ""};
    return status;
}

TEST(MacWelcome, ConnectPhases) {
    using Phase = MacWelcome::ConnectPhase;
    const morvit_receiver::WifiAllowQuestion question{"Quorvane Pad", "ABCD-1234", iPadHex};
    const std::string code = *PairingShortCode::code(macHex, iPadHex);

    morvit_receiver::ReceiverStatus both = offering(iPadHex);
    both.wifiAllow = question;
    morvit_receiver::ReceiverStatus shortHex = offering(iPadHex.substr(0, 63));
    morvit_receiver::ReceiverStatus shortHexAndQuestion = shortHex;
    shortHexAndQuestion.wifiAllow = question;
    morvit_receiver::ReceiverStatus noMacFingerprint = offering(iPadHex);
    // Without this computer's own fingerprint half the input of the short code is missing, so the
    // cable offer cannot be turned into a question.
    noMacFingerprint.macFingerprintHex.reset();
    morvit_receiver::ReceiverStatus connected;
    connected.controller = morvit_receiver::ReceiverStatus::Controller{morvit_receiver::ReceiverRoute::wifi,
                                                                       "ZazoVev Anna", std::nullopt};
    morvit_receiver::ReceiverStatus unnamed;
    // A controller without a name still counts as connected; the page then calls it "iPad".
    unnamed.controller = morvit_receiver::ReceiverStatus::Controller{};
    morvit_receiver::ReceiverStatus shortHexConnected = shortHex;
    shortHexConnected.controller = unnamed.controller;

    // The Wi-Fi question brings its own code and comes first. A cable offer counts only if its
    // short code can be made; with 63 digits it is passed over, and the phase becomes Connected if
    // there is a controller and Waiting if not.
    const std::vector<std::pair<morvit_receiver::ReceiverStatus, Phase>> cases{
        {offering(iPadHex), {Phase::Allow{"Vesk XT Studio", code, iPadHex, false}}},
        // Both at once: the Wi-Fi question first, as every window orders them.
        {both, {Phase::AllowWiFi{"Vesk XT Pad", "ABCD-1234", iPadHex}}},
        {shortHexAndQuestion, {Phase::AllowWiFi{"Vesk XT Pad", "ABCD-1234", iPadHex}}},
        {shortHex, {Phase::Waiting{}}},
        {shortHexConnected, {Phase::Connected{"iPad"}}},
        {noMacFingerprint, {Phase::Waiting{}}},
        {connected, {Phase::Connected{"Vesk XT Anna"}}},
        {unnamed, {Phase::Connected{"iPad"}}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(Phase::make(cases[i].first), cases[i].second) << i;
    }
}

// The panel, the welcome window and the settings window all take the questions from
// pending(): one order, and for each question one wording.
TEST(PairingQuestion, OneOrderAndOneTextForEveryWindow) {
    using Route = PairingQuestion::Route;
    morvit_receiver::ReceiverStatus both = offering(iPadHex);
    // The Wi-Fi question carries a ready code, so its fingerprint is passed through as it stands
    // and may be as short as "ab12".
    both.wifiAllow = morvit_receiver::WifiAllowQuestion{"Quorvane Pad", "ABCD-1234", "ab12"};
    const std::string code = *PairingShortCode::code(macHex, iPadHex);
    const PairingQuestion wifi{Route::wifi, "Vesk XT Pad", "ABCD-1234", "ab12"};
    const PairingQuestion cable{Route::cable, "Vesk XT Studio", code, iPadHex};
    EXPECT_EQ(PairingQuestion::pending(both), (std::vector<PairingQuestion>{wifi, cable}));
    EXPECT_EQ(PairingQuestion::pending(offering(iPadHex)), std::vector<PairingQuestion>{cable});
    // Asking without a code would leave the user nothing to compare, so the list is empty rather
    // than holding a question with a blank code.
    EXPECT_EQ(PairingQuestion::pending(offering(iPadHex.substr(0, 63))), std::vector<PairingQuestion>{})
        << "no short code, nothing to compare, nothing asked";
    EXPECT_EQ(PairingQuestion::asked(*both.wifiAllow), wifi);

    // Each route its own sentence; under it, in every window, what a paired iPad can do.
    EXPECT_EQ(
        wifi.detail(),
        "It's on your Wi-Fi and asks to draw on this computer. Allow only if Vesk XT on the iPad shows this "
        "code.");
    EXPECT_EQ(cable.detail(), "It wants to draw on this computer. Check the iPad shows this code.");
    for (const auto& question : {wifi, cable}) {
        EXPECT_EQ(question.text(),
                  std::string(question.detail()) + " " + std::string(PairingCopy::pairedCan));
    }
    EXPECT_EQ(cable.title(), "Allow Vesk XT Studio?");
    // The key joins fingerprint and code, so the same iPad asking again with a new code counts as
    // a different question.
    EXPECT_EQ(wifi.gateKey(), "ab12\nABCD-1234");
}

// The code and the QR code reach this computer over Wi-Fi: without a listening Wi-Fi
// route no offer is shown, whatever the receiver still holds.
TEST(PairingOffer, ShownOnlyWhileWifiListens) {
    using Transport = morvit_receiver::ReceiverStatus::Transport;
    morvit_receiver::ReceiverStatus open;
    open.pairingCode = "K7Q-2MX";
    open.pairingQR = "vesk-pair:v1:K7Q2MX";
    open.pairingAttemptsLeft = 4;
    open.pairingSecondsLeft = 95;
    const PairingOffer offer{"K7Q-2MX", "vesk-pair:v1:K7Q2MX", 4, 95};
    // Starting counts as listening, so the code does not vanish while the route comes up. Off and
    // failed hide it, although the status still carries all four values of the offer.
    const struct {
        Transport wifi;
        bool shown;
    } cases[] = {
        {Transport::ready(), true},
        {Transport::starting(), true},
        {Transport::off(), false},
        {Transport::failed("bind: Address already in use"), false},
    };
    for (const auto& c : cases) {
        auto status = open;
        status.wifi = c.wifi;
        EXPECT_EQ(PairingOffer::wifiListens(status), c.shown);
        EXPECT_EQ(PairingOffer::shown(status), c.shown ? std::optional(offer) : std::nullopt);
    }
    auto none = open;
    none.wifi = Transport::ready();
    // A listening route is not enough: without a code there is no offer, even with the QR text and
    // the counters still set.
    none.pairingCode.reset();
    EXPECT_EQ(PairingOffer::shown(none), std::nullopt);
    // While the pairing key is held back nothing can be paired: a code the status still
    // carries is not shown, whatever holds the key back.
    for (const auto approval : {morvit_receiver::ReceiverStatus::KeychainApproval::needed,
                                morvit_receiver::ReceiverStatus::KeychainApproval::stillRefused}) {
        auto held = open;
        held.wifi = Transport::ready();
        held.keychainApproval = approval;
        EXPECT_EQ(PairingOffer::shown(held), std::nullopt);
    }
}

TEST(MacWelcome, PagesProgressAndTexts) {
    using Page = MacWelcome::Page;
    using Scene = MacWelcome::Scene;
    using Phase = MacWelcome::ConnectPhase;
    // The first argument decides whether the connect page can be skipped; the second chooses
    // between the last page and the accessibility page. With false and true the connect page still
    // comes first.
    EXPECT_EQ(MacWelcome::firstPage(false, true), Page::connect);
    EXPECT_EQ(MacWelcome::firstPage(true, true), Page::ready);
    EXPECT_EQ(MacWelcome::firstPage(true, false), Page::accessibility);
    EXPECT_EQ(MacWelcome::afterConnect(false), Page::accessibility);
    EXPECT_EQ(MacWelcome::stepText(Page::ready), "Step 3 of 3");
    EXPECT_EQ(MacWelcome::stepText(Page::accessibility), "Step 2 of 3");
    const Phase waiting{Phase::Waiting{}};
    const Phase connected{Phase::Connected{"iPad"}};
    // Progress depends on the phase while the connect page is open, so a connection moves the bar
    // from 0.25 to 0.35 before the page changes.
    EXPECT_EQ(MacWelcome::progress(Page::connect, waiting), 0.25);
    EXPECT_EQ(MacWelcome::progress(Page::connect, connected), 0.35);
    EXPECT_EQ(MacWelcome::progress(Page::accessibility, connected), 0.6);
    EXPECT_EQ(MacWelcome::progress(Page::ready, waiting), 1.0);
    EXPECT_EQ(MacWelcome::scene(Page::connect, Phase{Phase::Allow{}}), Scene::allow);
    EXPECT_EQ(MacWelcome::scene(Page::connect, Phase{Phase::AllowWiFi{}}), Scene::allowWiFi);
    EXPECT_EQ(MacWelcome::scene(Page::connect, connected), Scene::connected);
    EXPECT_EQ(MacWelcome::scene(Page::connect, waiting), Scene::waiting);
    EXPECT_EQ(MacWelcome::scene(Page::accessibility, connected), Scene::accessibility);
    // The phase picks the scene on the connect page. Here it is still waiting, and the page wins.
    EXPECT_EQ(MacWelcome::scene(Page::ready, waiting), Scene::ready);
    EXPECT_EQ(MacWelcome::allowTitle("Pad"), "Allow Pad?");
    EXPECT_EQ(MacWelcome::connectedTitle("Pad"), "Pad is connected");
    EXPECT_EQ(MacWelcome::connectedLine("Pad"), "Pad · Connected");
}

TEST(PairingReveal, Anchors) {
    using Anchor = PairingReveal::Anchor;
    // If both are there, the cable question is chosen over the code.
    EXPECT_EQ(PairingReveal::anchor(true, "key"), Anchor::cable);
    EXPECT_EQ(PairingReveal::anchor(true, std::nullopt), Anchor::code);
    EXPECT_EQ(PairingReveal::anchor(false, std::nullopt), std::nullopt);
    // The first two arguments are the code's state before and now, while the last two are the
    // cable key now and before, in the opposite order. Nothing new appeared here, so nothing is
    // scrolled to.
    EXPECT_EQ(PairingReveal::anchorToReveal(true, true, "key", "key"), std::nullopt);
    // What has just appeared wins: the cable key is unchanged, so the newly opened code is
    // revealed, although anchor() alone would choose the cable.
    EXPECT_EQ(PairingReveal::anchorToReveal(false, true, "key", "key"), Anchor::code);
    // A different key means another cable question, which is revealed even though one was already
    // on screen.
    EXPECT_EQ(PairingReveal::anchorToReveal(true, true, "new", "key"), Anchor::cable);
    EXPECT_EQ(PairingReveal::anchorToReveal(true, false, "key", std::nullopt), Anchor::cable);
    EXPECT_EQ(PairingReveal::anchorToReveal(false, false, std::nullopt, std::nullopt), std::nullopt);
    // The raw values are looked up whole, so the bare prefix "pairing" finds no anchor.
    EXPECT_EQ(rawValue(Anchor::cable), "pairing.cable");
    EXPECT_EQ(base::fromRaw<Anchor>(std::string_view("pairing.code")), Anchor::code);
    EXPECT_EQ(base::fromRaw<Anchor>(std::string_view("pairing")), std::nullopt);
}

}  // namespace
}  // namespace dirida_zurudidor_core
