/*
 * Checks the values the panel derives from a receiver status and a companion status: the activity
 * text and sparkline, the device row, the header with its link chip, the figures, the footer and
 * the chip's label. Each test builds its input by hand, calls one make function or free function
 * and compares plain values, so no window is needed. The companion() helper supplies fixed texts
 * and varies just the tones, which lets the row and header tests show that tone alone moves the
 * detail or hides the chip.
 */
#include <gtest/gtest.h>

#include <vector>

#include "DiridaZurudidor/Panel/PanelStatus.h"

namespace dirida_zurudidor::panel {
namespace {

using Tone = core::CompanionStatus::Tone;
using Signal = core::CompanionStatus::Signal;

TEST(LinkActivity, IdleAndRateTexts) {
    struct Case {
        std::int64_t packets;
        double rate;
        bool idle;
        const char* text;
    };
    // Idle needs both the count and the rate at zero; one of them above zero is enough for a rate
    // text. Rates round to the nearest whole number with halves going up: 2.5 gives 3, 0.4 gives 0
    // and 120.49 gives 120.
    const Case cases[] = {
        {0, 0, true, "Idle"},
        {12, 2.6, false, "3 packets/s"},
        {12, 0.4, false, "0 packets/s"},
        {12, 0, false, "0 packets/s"},
        {0, 2.5, false, "3 packets/s"},
        {0, 120.49, false, "120 packets/s"},
    };
    for (const auto& c : cases) {
        const auto activity = LinkActivity::make(c.packets, c.rate);
        EXPECT_EQ(activity.idle, c.idle) << c.packets << " " << c.rate;
        EXPECT_EQ(activity.text, c.text) << c.packets << " " << c.rate;
    }
}

TEST(LinkActivity, Sparkline) {
    const ScreenRect rect{10, 100, 78, 20};
    // With nothing to draw, the line has two points, at the left and right edges (10 and 10 + 78 =
    // 88), 1 above the bottom at 100 + 20 - 1 = 119.
    const std::vector<ScreenPoint> flat{{10, 119}, {88, 119}};
    EXPECT_EQ(LinkActivity::sparkline({}, rect), flat);
    EXPECT_EQ(LinkActivity::sparkline(std::vector<double>{30}, rect), flat) << "one value";
    EXPECT_EQ(LinkActivity::sparkline(std::vector<double>{0, 0, 0}, rect), flat) << "nothing above 0";

    const auto two = LinkActivity::sparkline(std::vector<double>{5, 20}, rect);
    // Short histories are filled with zeros on the left up to 40 points, so the two values land at
    // 38 and 39. The 39 gaps over 78 pt make steps of 2.
    ASSERT_EQ(two.size(), 40U);
    for (std::size_t i = 0; i < 38; ++i) {
        EXPECT_DOUBLE_EQ(two[i].y, 119) << i;
    }
    EXPECT_DOUBLE_EQ(two[0].x, 10);
    EXPECT_DOUBLE_EQ(two[39].x, 88);
    EXPECT_DOUBLE_EQ(two[1].x, 12);
    // The usable height is 119 - 102 = 17. Against the largest value, 20, the 5 reaches a quarter
    // of it, y = 114.75.
    EXPECT_DOUBLE_EQ(two[38].y, 119 - 17 * 0.25);
    EXPECT_DOUBLE_EQ(two[39].y, 102) << "the largest touches 2 pt below the top";

    const std::vector<double> steady(40, 5);
    for (const auto& point : LinkActivity::sparkline(steady, rect)) {
        // Were the scale just the largest value, a steady 5 would sit at the top. It reaches 8.5
        // of 17 instead, as if measured against 10, so a low steady rate doesn't look like a peak.
        EXPECT_DOUBLE_EQ(point.y, 119 - 8.5) << "a steady 5 per second sits halfway up";
    }
}

core::CompanionStatus companion(Tone tone, std::optional<Tone> deviceTone = std::nullopt) {
    return {"Headline", tone, "Studio iPad", "Detail", "Pressure on", deviceTone};
}

TEST(DeviceRow, DetailUnderTheNameOrOnTheRight) {
    struct Case {
        Tone tone;
        std::optional<Tone> deviceTone;
        bool under;
    };
    // Waiting and attention put the detail under the name; live and paused put it on the right. A
    // device tone, when given, overrides the overall tone, as the last two cases show in both
    // directions.
    const Case cases[] = {
        {Tone::live, {}, false},           {Tone::paused, {}, false},
        {Tone::waiting, {}, true},         {Tone::attention, {}, true},
        {Tone::live, Tone::attention, true}, {Tone::attention, Tone::live, false},
    };
    for (const auto& c : cases) {
        const auto row = DeviceRow::make(companion(c.tone, c.deviceTone));
        EXPECT_EQ(row.title, "Studio iPad");
        EXPECT_EQ(row.subtitle.has_value(), c.under) << static_cast<int>(c.tone);
        EXPECT_EQ(row.trailing.has_value(), !c.under) << static_cast<int>(c.tone);
        // The detail must be in whichever of the two places is filled.
        EXPECT_EQ(row.subtitle.value_or(row.trailing.value_or("")), "Detail");
    }
}

TEST(PanelHeader, PulseChipOnlyWhenLiveAndMeasured) {
    morvit_receiver::ReceiverStatus status;
    EXPECT_FALSE(PanelHeader::make(companion(Tone::live), status).chip) << "no reading";
    status.linkQuality = morvit_link::LinkQualityReading::cable();
    const auto live = PanelHeader::make(companion(Tone::live), status);
    ASSERT_TRUE(live.chip);
    EXPECT_EQ(live.chip->route, "USB");
    // The status still holds the cable reading from above, so it is the tone that removes the chip
    // here.
    for (const auto [tone, signal] : {std::pair{Tone::waiting, Signal::waiting}, std::pair{Tone::paused, Signal::paused},
                                      std::pair{Tone::attention, Signal::failed}}) {
        const auto header = PanelHeader::make(companion(tone), status);
        EXPECT_FALSE(header.chip);
        EXPECT_EQ(header.statusText, "Headline");
        EXPECT_EQ(header.signal, signal);
    }
    EXPECT_EQ(PanelHeader::signalOf(Tone::live), Signal::on);
}

TEST(PanelStats, MappingAppKeysAndPressure) {
    morvit_receiver::ReceiverStatus status;
    auto stats = panelStats(companion(Tone::live), status, 0);
    EXPECT_EQ(stats, (std::vector<PanelStat>{{"Mapping", "Screen"}, {"App keys", "0"}, {"Pressure", "Pressure on"}}));
    // Without a mapping the value is plain "Screen". A default Mapping adds "stretched", and
    // waitingForLift adds "(on lift)".
    status.mapping = morvit_receiver::ReceiverStatus::Mapping{};
    status.mapping->waitingForLift = true;
    EXPECT_EQ(panelStats(companion(Tone::live), status, 12)[0].value, "Screen · stretched (on lift)");
    EXPECT_EQ(panelStats(companion(Tone::live), status, 12)[1].value, "12");
}

TEST(PanelFooter, CommandsAndCtrlShortcuts) {
    using Command = FooterItem::Command;
    const std::vector<FooterItem> plain{{"Settings…", "Ctrl+,", Command::openSettings, "Ctrl+,"},
                                        {"Quit Vesk XT", "Ctrl+Q", Command::quit, "Ctrl+Q"}};
    EXPECT_EQ(panelFooter(false, true), plain);
    const auto recording = panelFooter(true, true);
    ASSERT_EQ(recording.size(), 3U);
    EXPECT_EQ(recording[0], (FooterItem{"Mark this moment", "Ctrl+Alt+Super+M", Command::markMoment, std::nullopt}));
    // The second argument governs the shortcut's text: when false, the item stays but shows an
    // empty shortcut.
    EXPECT_EQ(panelFooter(true, false)[0].shortcutText, "");

    // The reason no receiver runs, when there is one.
    const std::string notStarted = "The receiver could not start.";
    // An empty reason counts as no reason, so it gives no footnote instead of a blank one.
    const struct {
        std::optional<std::string> noReceiver;
        std::optional<std::string> shown;
    } notes[] = {
        {std::nullopt, std::nullopt},
        {std::string(), std::nullopt},
        {notStarted, notStarted},
    };
    for (const auto& note : notes) {
        EXPECT_EQ(panelFootnote(note.noReceiver), note.shown) << note.shown.value_or("none");
    }
}

TEST(PulseChipLabel, PiecesAndSpokenLabels) {
    using Reading = morvit_link::LinkQualityReading;
    struct Case {
        Reading reading;
        std::vector<PulseChipLabel::Piece> pieces;
        const char* spoken;
    };
    Reading wifi;
    wifi.route = morvit_link::LinkQualityRoute::wifi;
    wifi.grade = morvit_link::LinkGrade::good;
    wifi.displayMs = 12;
    // Starts as a copy of the Wi-Fi reading, so its time has to be cleared. Without a time, both
    // the "ms" piece and its separator drop out, leaving three pieces instead of five.
    Reading direct = wifi;
    direct.route = morvit_link::LinkQualityRoute::direct;
    direct.displayMs.reset();
    direct.grade = morvit_link::LinkGrade::poor;
    const Case cases[] = {
        {Reading::cable(), {{"USB", false}, {"·", false}, {"Excellent", false}}, "USB, Excellent"},
        {wifi,
         {{"Wi-Fi", false}, {"·", false}, {"12 ms", true}, {"·", false}, {"Good", false}},
         "Wi-Fi, 12 millisecond round trip, Good"},
        {direct, {{"Direct", false}, {"·", false}, {"Poor", false}}, "Direct, Poor"},
    };
    for (const auto& c : cases) {
        const auto label = PulseChipLabel::make(core::PulseChip::make(c.reading));
        EXPECT_EQ(label.pieces, c.pieces) << c.spoken;
        EXPECT_EQ(label.accessibilityLabel, c.spoken);
    }
    EXPECT_EQ(PulseChipLabel::hint, "Opens Diagnostics in Settings");
    EXPECT_EQ(PulseChipLabel::help, "Open Diagnostics");
}

}  // namespace
}  // namespace dirida_zurudidor::panel
