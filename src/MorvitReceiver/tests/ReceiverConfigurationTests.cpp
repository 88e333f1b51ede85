/*
 * Checks the values a receiver is configured with, the exact text that names a route, and the
 * memory that keeps a peer's pen delay summary between updates. The configuration tests start from
 * one shared builder and change single fields, so a failed comparison points at the field that was
 * touched. The memory test is one running sequence: the result of an update depends on the peer
 * and summary left by the update before it, so its lines can't be reordered.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_set>

#include "Base/EnumCases.h"
#include "MorvitReceiver/PenDelayMemory.h"
#include "MorvitReceiver/ReceiverConfiguration.h"
#include "MorvitReceiver/ReceiverRoute.h"

namespace morvit_receiver {
namespace {

using duroro_daved_core::KeyChord;
using tablet_protocol::KeyModifiers;

ReceiverConfiguration configuration(std::set<std::string> apps = {"org.kde.krita", "org.gimp.GIMP"}) {
    return ReceiverConfiguration("Studio", true, true, false, "Morvit", std::move(apps),
                                 MacLinkKeychain::companion(), false);
}

TEST(ReceiverRoute, MadeFromItsTextOnAnExactMatch) {
    EXPECT_EQ(base::fromRaw<ReceiverRoute>("USB"), ReceiverRoute::usb);
    EXPECT_EQ(base::fromRaw<ReceiverRoute>("Wi-Fi"), ReceiverRoute::wifi);
    // Near misses in case, hyphen and trailing space, plus the empty text, must give no route, so
    // the lookup neither trims nor folds case.
    for (const char* text : {"usb", "wifi", "WiFi", "Wi-Fi ", "", "wi-fi"}) {
        EXPECT_EQ(base::fromRaw<ReceiverRoute>(text), std::nullopt) << text;
    }
    // The hash comes from the route's text, not from the enumerator's number.
    EXPECT_EQ(std::hash<ReceiverRoute>{}(ReceiverRoute::wifi), std::hash<std::string_view>{}("Wi-Fi"));
}

TEST(ReceiverConfiguration, KeychainPresetsAndServiceType) {
    EXPECT_EQ(MacLinkKeychain::mac(), (MacLinkKeychain{"com.ferrowgate.morvit.link.mac-identity", "mac"}));
    EXPECT_EQ(MacLinkKeychain::companion(),
              (MacLinkKeychain{"com.ferrowgate.morvit.link.companion-identity", "companion"}));
    EXPECT_EQ(bonjourServiceType, "_morvit._udp");
}

TEST(ReceiverConfiguration, Defaults) {
    const auto config = configuration();
    EXPECT_TRUE(config.allowedShortcuts.empty());
    const KeyModifiers command = KeyModifiers::command;
    const KeyModifiers commandShift = KeyModifiers::command | KeyModifiers::shift;
    // Whole sets are compared, so an extra default chord fails here just as a missing one does.
    EXPECT_EQ(config.allowedChords, (std::unordered_set<KeyChord>{{6, command}, {6, commandShift}}));
    EXPECT_TRUE(config.opensPairingWhenEmpty);
    EXPECT_TRUE(config.wifiPlayout);
    EXPECT_EQ(config.keychain, MacLinkKeychain::companion());
    EXPECT_EQ(ReceiverConfiguration::defaultAllowedApps().size(), 9u);
    EXPECT_TRUE(ReceiverConfiguration::defaultAllowedApps().contains("org.kde.krita"));
    // Equal addresses show that both calls return a reference to one object instead of building a
    // new set.
    EXPECT_EQ(&ReceiverConfiguration::defaultAllowedApps(), &ReceiverConfiguration::defaultAllowedApps());
}

TEST(ReceiverConfiguration, PairingAtStart) {
    struct Case {
        bool pairOnStart;
        bool opensWhenEmpty;
        std::size_t trusted;
        bool opens;
    };
    // pairOnStart opens pairing whatever the count, while opensPairingWhenEmpty matters just at
    // zero trusted devices: {false, true, 3} stays closed and {false, true, 0} opens.
    const Case cases[] = {
        {false, true, 3, false},  {true, true, 3, true},  {true, false, 3, true},   {false, true, 0, true},
        {false, false, 0, false}, {true, false, 0, true}, {false, false, 3, false},
    };
    for (const auto& c : cases) {
        auto config = configuration();
        config.pairOnStart = c.pairOnStart;
        config.opensPairingWhenEmpty = c.opensWhenEmpty;
        EXPECT_EQ(config.shouldOpenPairingAtStart(c.trusted), c.opens)
            << c.pairOnStart << c.opensWhenEmpty << " " << c.trusted;
    }
}

TEST(ReceiverConfiguration, EqualityAndChordReplacement) {
    EXPECT_EQ(configuration({"a.b", "c.d", "e.f"}), configuration({"e.f", "a.b", "c.d"}));
    auto noPlayout = configuration();
    noPlayout.wifiPlayout = false;
    EXPECT_NE(noPlayout, configuration());
    auto otherKeychain = configuration();
    otherKeychain.keychain = MacLinkKeychain::mac();
    EXPECT_NE(otherKeychain, configuration());

    const std::unordered_set<KeyChord> chords{{1, KeyModifiers::shift}};
    // The given chords replace the defaults instead of joining them, and the comparison below
    // shows that the other fields stay as they were.
    const auto replaced = configuration().withAllowedChords(chords);
    EXPECT_EQ(replaced.allowedChords, chords);
    auto expected = configuration();
    expected.allowedChords = chords;
    EXPECT_EQ(replaced, expected);
}

TEST(PenDelayMemory, RemembersTheLastSummaryOfTheSamePeer) {
    using Summary = morvit_link::PenDelayWindow::Summary;
    using Memory = PenDelayMemory<int>;
    const Summary first{40, base::Duration::milliseconds(3), base::Duration::milliseconds(9)};
    const Summary second{55, base::Duration::milliseconds(4), base::Duration::milliseconds(7)};
    Memory memory;
    // The flag beside the summary is false for one that just arrived and true for one shown again
    // from memory.
    EXPECT_EQ(memory.update(1, first), (Memory::Shown{first, false}));
    EXPECT_EQ(memory.update(1, std::nullopt), (Memory::Shown{first, true}));
    EXPECT_EQ(memory.update(1, std::nullopt), (Memory::Shown{first, true}));
    EXPECT_EQ(memory.update(1, second), (Memory::Shown{second, false}));
    EXPECT_EQ(memory.update(1, std::nullopt), (Memory::Shown{second, true}));
    // The first sight of another peer forgets the summary.
    EXPECT_EQ(memory.update(2, std::nullopt), std::nullopt);
    // Peer 1 had a summary before peer 2 appeared, but the memory holds one peer at a time, so
    // coming back finds nothing.
    EXPECT_EQ(memory.update(1, std::nullopt), std::nullopt);

    memory.update(1, first);
    memory.reset();
    // Reset also forgets which peer was last seen, or the memory would differ from a new one.
    EXPECT_EQ(memory, Memory());
    EXPECT_EQ(memory.update(1, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace morvit_receiver
