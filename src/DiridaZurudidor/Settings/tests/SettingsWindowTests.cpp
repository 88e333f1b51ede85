/*
 * Checks the logic behind the settings window without opening one: the list of tabs and their
 * looks in the rail, the switch from one page to another, and the decision to scroll to a pairing
 * offer or code. The rail tests compare plain values. TabSwitcher and PairingRevealer keep state
 * between calls, so their tests are sequences in which each step depends on the ones before.
 * Tokens tell one tab switch from the next, and remembered fingerprints tell a new cable offer
 * from one already shown.
 */
#include <gtest/gtest.h>

#include "DiridaZurudidor/Settings/SettingsWindow.h"

namespace dirida_zurudidor::settings {
namespace {

using morvit_receiver::ReceiverStatus;
using morvit_receiver::TrustedDevice;
using Anchor = PairingReveal::Anchor;

// The table repeats the enum's order, which is also the order in the rail, so moving a case in the
// enum fails here. Raw values must survive the way to text and back.
TEST(SettingsTab, RawValuesTitlesAndGroupsInRailOrder) {
    struct Row {
        SettingsTab tab;
        std::string_view raw, title, symbol;
        RailGroup group;
    };
    const Row rows[] = {
        {SettingsTab::ipad, "ipad", "iPad", "ipad.landscape", RailGroup::upper},
        {SettingsTab::permissions, "permissions", "Permissions", "hand.raised", RailGroup::upper},
        {SettingsTab::mapping, "mapping", "Mapping", "rectangle.dashed", RailGroup::upper},
        {SettingsTab::pencilTest, "pencilTest", "Pencil test", "gauge.with.needle", RailGroup::upper},
        {SettingsTab::appKeys, "appKeys", "App keys", "circle.grid.2x2", RailGroup::upper},
        {SettingsTab::general, "general", "General", "gearshape", RailGroup::upper},
        {SettingsTab::diagnostics, "diagnostics", "Diagnostics", "waveform.path.ecg", RailGroup::lower},
        {SettingsTab::about, "about", "About", "info.circle", RailGroup::lower},
    };
    // Must stop the test on a mismatch, because the loop uses one index for both lists.
    ASSERT_EQ(std::size(rows), base::EnumCases<SettingsTab>::all.size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(base::EnumCases<SettingsTab>::all[i], row.tab);
        EXPECT_EQ(rawValue(row.tab), row.raw);
        EXPECT_EQ(settingsTabFromRaw(row.raw), row.tab);
        EXPECT_EQ(railEntry(row.tab).title, row.title);
        EXPECT_EQ(railEntry(row.tab).symbol, row.symbol);
        EXPECT_EQ(railEntry(row.tab).group, row.group);
    }
    // Raw values are matched exactly: another case, a trailing space or the visible title gives no
    // tab, not a near guess.
    for (const char* other : {"", "iPad", "IPAD", "ipad ", "settings", "pencil test"}) {
        EXPECT_EQ(settingsTabFromRaw(other), std::nullopt) << other;
    }
    const auto upper = tabsOf(RailGroup::upper);
    const auto lower = tabsOf(RailGroup::lower);
    ASSERT_EQ(upper.size(), 6u);
    ASSERT_EQ(lower.size(), 2u);
    EXPECT_EQ(upper.front(), SettingsTab::ipad);
    EXPECT_EQ(upper.back(), SettingsTab::general);
    EXPECT_EQ(lower[0], SettingsTab::diagnostics);
    EXPECT_EQ(lower[1], SettingsTab::about);
}

// The same signal and status are passed for each tab, so it is RailItem::make that has to drop
// them for the others.
TEST(SettingsRail, OnlyTheIPadItemCarriesTheDotAndStatus) {
    for (const SettingsTab tab : base::EnumCases<SettingsTab>::all) {
        const RailItem item =
            RailItem::make(tab, SettingsTab::mapping, Signal::waiting, "Waiting for your iPad");
        EXPECT_EQ(item.active, tab == SettingsTab::mapping);
        if (tab == SettingsTab::ipad) {
            EXPECT_EQ(item.signal, Signal::waiting);
            EXPECT_EQ(item.status, "Waiting for your iPad");
        } else {
            EXPECT_EQ(item.signal, std::nullopt);
            EXPECT_EQ(item.status, "");
        }
    }
    const RailItem active = RailItem::make(SettingsTab::about, SettingsTab::about, Signal::on, "");
    // The selected item keeps its white whatever the flag says; the flag changes the colour of an
    // idle item only.
    EXPECT_EQ(active.foreground(false), (Rgb{255, 255, 255}));
    EXPECT_EQ(active.foreground(true), (Rgb{255, 255, 255}));
    EXPECT_EQ(active.titleWeight(), 500);
    const RailItem idle = RailItem::make(SettingsTab::about, SettingsTab::ipad, Signal::on, "");
    EXPECT_EQ(idle.foreground(true), (Rgb{201, 201, 207}));
    EXPECT_EQ(idle.foreground(false), (Rgb{142, 142, 150}));
    EXPECT_EQ(idle.titleWeight(), 400);
}

TEST(SettingsRail, ToneToSignalAndBadgeColours) {
    using Tone = CompanionStatus::Tone;
    EXPECT_EQ(signalOf(Tone::live), Signal::on);
    EXPECT_EQ(signalOf(Tone::waiting), Signal::waiting);
    EXPECT_EQ(signalOf(Tone::paused), Signal::paused);
    EXPECT_EQ(signalOf(Tone::attention), Signal::failed);
    EXPECT_EQ(RailBadge::colour(Signal::on), (Rgb{245, 245, 247}));
    // Waiting and paused share one grey, so the pulse is what tells them apart, and it goes when
    // the second flag is set.
    EXPECT_EQ(RailBadge::colour(Signal::waiting), (Rgb{91, 91, 98}));
    EXPECT_EQ(RailBadge::colour(Signal::paused), (Rgb{91, 91, 98}));
    EXPECT_EQ(RailBadge::colour(Signal::failed), (Rgb{255, 69, 58}));
    EXPECT_TRUE(RailBadge::pulses(Signal::waiting, false));
    EXPECT_FALSE(RailBadge::pulses(Signal::waiting, true));
    EXPECT_FALSE(RailBadge::pulses(Signal::paused, false));
    // The badge dims only if both flags are set; either one alone leaves it fully opaque.
    EXPECT_EQ(RailBadge::opacity(true, true), 0.25);
    EXPECT_EQ(RailBadge::opacity(false, true), 1.0);
    EXPECT_EQ(RailBadge::opacity(true, false), 1.0);
}

// Each selection hands out a token, and settled() ends the arrival only for the newest one.
// Without that, the timer of a first selection would cut short the arrival of a second made soon
// after.
TEST(TabSwitcher, OnlyTheLatestSelectionEndsTheArrival) {
    TabSwitcher switcher(SettingsTab::ipad);
    EXPECT_FALSE(switcher.switching());
    const auto first = switcher.select(SettingsTab::mapping);
    EXPECT_TRUE(first.pageChanges);
    EXPECT_TRUE(switcher.switching());
    // A second selection 50 ms later: the first wake-up must not end it.
    const auto second = switcher.select(SettingsTab::general);
    EXPECT_TRUE(second.pageChanges);
    switcher.settled(first.token);
    EXPECT_TRUE(switcher.switching());
    // The tab changes at once in select(); settling affects the arrival alone.
    EXPECT_EQ(switcher.tab(), SettingsTab::general);
    switcher.settled(second.token);
    EXPECT_FALSE(switcher.switching());
    // Selecting the current tab arrives again but keeps its page.
    const auto again = switcher.select(SettingsTab::general);
    EXPECT_FALSE(again.pageChanges);
    EXPECT_TRUE(switcher.switching());
    // Three selections so far, counting the one that kept its page.
    EXPECT_EQ(switcher.switches(), 3);
    switcher.settled(again.token);
    EXPECT_FALSE(switcher.switching());
}

// Builds a status with a cable offer, a pairing code, both or neither. No fingerprint means no
// offer.
ReceiverStatus withOffer(std::optional<std::string> fingerprintHex, bool code) {
    ReceiverStatus status;
    if (fingerprintHex) {
        status.cableOffer = TrustedDevice{"iPad", "AB-CD", *fingerprintHex, true, ""};
    }
    if (code) {
        status.pairingCode = "123456";
    }
    return status;
}

TEST(PairingRevealer, OpeningTheWindow) {
    struct Case {
        SettingsTab tab;
        bool offer, code;
        std::optional<Anchor> expected;
    };
    // An offer goes before a code when both are there, and tabs other than the iPad's reveal
    // neither.
    const Case cases[] = {
        {SettingsTab::ipad, true, true, Anchor::cable},    {SettingsTab::ipad, false, true, Anchor::code},
        {SettingsTab::ipad, false, false, std::nullopt},   {SettingsTab::general, true, true, std::nullopt},
        {SettingsTab::general, false, true, std::nullopt},
    };
    for (const Case& c : cases) {
        // A new revealer for each case, so that an offer remembered in one cannot change the next.
        PairingRevealer revealer;
        EXPECT_EQ(revealer.onShown(
                      c.tab, withOffer(c.offer ? std::optional<std::string>("AA") : std::nullopt, c.code)),
                  c.expected);
    }
}

TEST(PairingRevealer, EachOfferIsRevealedOnce) {
    PairingRevealer revealer;
    // The state before the change, with neither a code nor an offer. onChange compares such a
    // state with the new status to find what has just appeared.
    const RevealState none{};
    // An offer arriving while another tab is current is neither revealed nor remembered.
    EXPECT_EQ(revealer.onChange(SettingsTab::mapping, none, withOffer("AA", false)), std::nullopt);
    // If it were remembered here, the offer would count as shown although the user never saw it.
    EXPECT_EQ(revealer.revealedCable(), std::nullopt);
    // Switching to the iPad tab reveals it.
    EXPECT_EQ(revealer.onShown(SettingsTab::ipad, withOffer("AA", false)), Anchor::cable);
    EXPECT_EQ(revealer.revealedCable(), "AA");
    const RevealState offerAA{false, "AA"};
    // The same offer again: no scrolling.
    EXPECT_EQ(revealer.onChange(SettingsTab::ipad, offerAA, withOffer("AA", false)), std::nullopt);
    // A code appearing beside the revealed offer scrolls to the code.
    EXPECT_EQ(revealer.onChange(SettingsTab::ipad, offerAA, withOffer("AA", true)), Anchor::code);
    // A code that stays does not scroll again.
    EXPECT_EQ(revealer.onChange(SettingsTab::ipad, RevealState{true, "AA"}, withOffer("AA", true)),
              std::nullopt);
    // Another fingerprint scrolls again.
    EXPECT_EQ(revealer.onChange(SettingsTab::ipad, offerAA, withOffer("BB", false)), Anchor::cable);
    // One fingerprint is remembered at a time: BB has taken the place of AA.
    EXPECT_EQ(revealer.revealedCable(), "BB");
    // Gone and back with the fingerprint last revealed: nothing until the tab is shown again.
    EXPECT_EQ(revealer.onChange(SettingsTab::ipad, RevealState{false, "BB"}, withOffer(std::nullopt, false)),
              std::nullopt);
    // The state before says that no offer was there, so BB looks new; the remembered fingerprint
    // is what keeps the page still.
    EXPECT_EQ(revealer.onChange(SettingsTab::ipad, none, withOffer("BB", false)), std::nullopt);
    // Showing the tab reveals a waiting offer even if its fingerprint is remembered, since the
    // user has just come to the page.
    EXPECT_EQ(revealer.onShown(SettingsTab::ipad, withOffer("BB", false)), Anchor::cable);
}

}  // namespace
}  // namespace dirida_zurudidor::settings
