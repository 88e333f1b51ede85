/*
 * Checks the parsers on netlink messages built in memory with libmnl, so nearly everything here
 * runs without wireless hardware. answer() writes the headers and lets a callback add the
 * attributes; the helpers on top of it leave out whatever optional is empty, which is how absent
 * readings are produced. Results are compared as whole structs, so a field set by mistake fails a
 * test as well. The last test alone calls readStation() and accepts either outcome.
 */
#include <gtest/gtest.h>
#include <libmnl/libmnl.h>
#include <linux/genetlink.h>
#include <linux/nl80211.h>

#include <functional>
#include <vector>

#include "Platform/WifiRadio/WifiRadio.h"

namespace platform::wifi_radio {
namespace {

// One nl80211 answer as the kernel writes it: the netlink and generic
// headers, then the attributes fill adds.
std::vector<std::uint8_t> answer(std::uint8_t command, const std::function<void(nlmsghdr*)>& fill) {
    // Working space for the message; the tests' few attributes stay far below it.
    std::vector<std::uint8_t> buffer(4096);
    nlmsghdr* header = mnl_nlmsg_put_header(buffer.data());
    // The parsers do not look at the message type, so no test depends on this value.
    header->nlmsg_type = 0x1c;
    auto* generic = static_cast<genlmsghdr*>(mnl_nlmsg_put_extra_header(header, sizeof(genlmsghdr)));
    generic->cmd = command;
    generic->version = 1;
    fill(header);
    // Must follow fill, which extends nlmsg_len. Trimming makes the vector end exactly where the
    // header says the message does, so that the truncation test cuts real content.
    buffer.resize(header->nlmsg_len);
    return buffer;
}

std::vector<std::uint8_t> stationAnswer(std::optional<std::int8_t> signal, std::optional<std::uint16_t> rate16,
                                        std::optional<std::uint32_t> rate32) {
    // The rate nest is written even when both rates are absent, so that case covers an existing
    // nest without a usable rate.
    return answer(NL80211_CMD_NEW_STATION, [&](nlmsghdr* header) {
        mnl_attr_put_u32(header, NL80211_ATTR_IFINDEX, 3);
        nlattr* info = mnl_attr_nest_start(header, NL80211_ATTR_STA_INFO);
        // The parser has no use for this attribute or for the MCS index below; they show that
        // extra attributes do not disturb the result.
        mnl_attr_put_u32(header, NL80211_STA_INFO_INACTIVE_TIME, 10);
        if (signal) {
            mnl_attr_put_u8(header, NL80211_STA_INFO_SIGNAL, static_cast<std::uint8_t>(*signal));
        }
        nlattr* rate = mnl_attr_nest_start(header, NL80211_STA_INFO_TX_BITRATE);
        if (rate16) {
            mnl_attr_put_u16(header, NL80211_RATE_INFO_BITRATE, *rate16);
        }
        if (rate32) {
            mnl_attr_put_u32(header, NL80211_RATE_INFO_BITRATE32, *rate32);
        }
        mnl_attr_put_u8(header, NL80211_RATE_INFO_MCS, 7);
        // Nests close from the inside out, because closing one sets its length from the current
        // end of the message.
        mnl_attr_nest_end(header, rate);
        mnl_attr_nest_end(header, info);
    });
}

TEST(WifiRadio, StationAnswersGiveSignalAndTransmitRate) {
    // 8667 units of 100 kbit/s are 866.7 Mbit/s.
    EXPECT_EQ(parseStation(stationAnswer(-58, 8667, std::nullopt)), (StationAnswer{-58, 866.7}));
    // The 32-bit rate wins where both are given (the 16-bit one saturates).
    EXPECT_EQ(parseStation(stationAnswer(-40, 65535, 288'240)), (StationAnswer{-40, 28824.0}));
    // The station nest is present though it holds no reading, so an empty answer is expected here,
    // unlike the missing nest below.
    EXPECT_EQ(parseStation(stationAnswer(std::nullopt, std::nullopt, std::nullopt)), (StationAnswer{}));
    // A signal of 0 lies outside -127 to -1, and a rate of zero units is dropped.
    EXPECT_EQ(parseStation(stationAnswer(0, 0, std::nullopt)), (StationAnswer{})) << "0 means no reading";
    // No station information at all: nothing to say.
    EXPECT_EQ(parseStation(answer(NL80211_CMD_NEW_STATION,
                                  [](nlmsghdr* h) { mnl_attr_put_u32(h, NL80211_ATTR_IFINDEX, 3); })),
              std::nullopt);
}

TEST(WifiRadio, InterfaceAnswersGiveChannelAndWidth) {
    // Builds an interface answer in which just the type and the optional width code vary.
    const auto interface = [](std::uint32_t type, std::optional<std::uint32_t> width) {
        return answer(NL80211_CMD_NEW_INTERFACE, [&](nlmsghdr* header) {
            mnl_attr_put_u32(header, NL80211_ATTR_IFINDEX, 4);
            mnl_attr_put_strz(header, NL80211_ATTR_IFNAME, "wlp2s0");
            mnl_attr_put_u32(header, NL80211_ATTR_IFTYPE, type);
            mnl_attr_put_u32(header, NL80211_ATTR_WIPHY_FREQ, 5180);
            if (width) {
                mnl_attr_put_u32(header, NL80211_ATTR_CHANNEL_WIDTH, *width);
            }
        });
    };
    EXPECT_EQ(parseInterface(interface(NL80211_IFTYPE_STATION, NL80211_CHAN_WIDTH_80)),
              (InterfaceAnswer{4, "wlp2s0", true, 5180, 80}));
    // An access point interface is still parsed; it is readStation() that filters on the station
    // flag.
    EXPECT_EQ(parseInterface(interface(NL80211_IFTYPE_AP, std::nullopt)),
              (InterfaceAnswer{4, "wlp2s0", false, 5180, std::nullopt}));
    // Expected MHz per width code. The two 20 MHz codes map alike, 80+80 counts as 160, and 999
    // stands for a code the parser does not know.
    const struct {
        std::uint32_t code;
        std::optional<std::uint32_t> mhz;
    } widths[] = {{NL80211_CHAN_WIDTH_20_NOHT, 20}, {NL80211_CHAN_WIDTH_20, 20},  {NL80211_CHAN_WIDTH_40, 40},
                  {NL80211_CHAN_WIDTH_80P80, 160},  {NL80211_CHAN_WIDTH_160, 160}, {NL80211_CHAN_WIDTH_320, 320},
                  {NL80211_CHAN_WIDTH_5, std::nullopt}, {NL80211_CHAN_WIDTH_1, std::nullopt}, {999, std::nullopt}};
    for (const auto& w : widths) {
        // The index is written for every code, so an answer exists even where its width is absent.
        EXPECT_EQ(parseInterface(interface(NL80211_IFTYPE_STATION, w.code))->widthMHz, w.mhz) << w.code;
    }
}

TEST(WifiRadio, SurveyAnswersGiveTheNoiseOfTheChannelInUse) {
    const auto survey = [](std::uint32_t frequency, std::optional<std::int8_t> noise, bool inUse) {
        return answer(NL80211_CMD_NEW_SURVEY_RESULTS, [&](nlmsghdr* header) {
            mnl_attr_put_u32(header, NL80211_ATTR_IFINDEX, 4);
            nlattr* info = mnl_attr_nest_start(header, NL80211_ATTR_SURVEY_INFO);
            mnl_attr_put_u32(header, NL80211_SURVEY_INFO_FREQUENCY, frequency);
            if (noise) {
                mnl_attr_put_u8(header, NL80211_SURVEY_INFO_NOISE, static_cast<std::uint8_t>(*noise));
            }
            if (inUse) {
                // A flag attribute: zero bytes of payload, and its presence means true.
                mnl_attr_put(header, NL80211_SURVEY_INFO_IN_USE, 0, nullptr);
            }
            mnl_attr_nest_end(header, info);
        });
    };
    EXPECT_EQ(parseSurvey(survey(5180, -95, true)), (SurveyAnswer{5180, -95, true}));
    // Noise of a channel not in use is reported as well; the parser does not filter.
    EXPECT_EQ(parseSurvey(survey(2412, -90, false)), (SurveyAnswer{2412, -90, false}));
    EXPECT_EQ(parseSurvey(survey(2412, std::nullopt, false)), (SurveyAnswer{2412, std::nullopt, false}));
}

TEST(WifiRadio, DamagedAnswersAreRefusedWithoutReadingPastThem) {
    auto good = stationAnswer(-58, 8667, std::nullopt);
    // Cut short anywhere: the header's length no longer fits, so nothing is read.
    for (std::size_t size = 0; size < good.size(); size += 3) {
        // Cuts below 20 bytes fail because the two headers do not fit. From 21 on the headers are
        // intact, but nlmsg_len still states the full length, which exceeds the span.
        std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_EQ(parseStation(cut), std::nullopt) << size;
    }
    // An attribute too short for its type reads as absent: a signal of no bytes,
    // an interface index of two.
    const auto shortSignal = answer(NL80211_CMD_NEW_STATION, [](nlmsghdr* header) {
        nlattr* info = mnl_attr_nest_start(header, NL80211_ATTR_STA_INFO);
        mnl_attr_put(header, NL80211_STA_INFO_SIGNAL, 0, nullptr);
        mnl_attr_nest_end(header, info);
    });
    // A bad signal costs that field alone; the answer itself remains.
    EXPECT_EQ(parseStation(shortSignal), (StationAnswer{}));
    const auto shortIndex = answer(NL80211_CMD_NEW_INTERFACE, [](nlmsghdr* header) {
        mnl_attr_put_u16(header, NL80211_ATTR_IFINDEX, 4);
    });
    // The index is required, so here the undersized attribute makes the parser refuse the whole
    // message.
    EXPECT_EQ(parseInterface(shortIndex), std::nullopt);
    // A name without its terminating zero is left out.
    const auto openName = answer(NL80211_CMD_NEW_INTERFACE, [](nlmsghdr* header) {
        mnl_attr_put_u32(header, NL80211_ATTR_IFINDEX, 4);
        // Length 4 covers the letters and leaves out the literal's zero.
        mnl_attr_put(header, NL80211_ATTR_IFNAME, 4, "wlan");
    });
    EXPECT_EQ(parseInterface(openName)->name, "");
}

TEST(WifiRadio, BandsFollowTheChannelFrequency) {
    // 5825 and 5955 sit on either side of the gap between the 5 and 6 GHz ranges, and 60480 lies
    // above them all.
    const struct {
        std::optional<std::uint32_t> frequency;
        Band band;
    } cases[] = {
        {std::nullopt, Band::unknown},
        {2412, Band::ghz2_4},
        {2484, Band::ghz2_4},
        {5180, Band::ghz5},
        {5825, Band::ghz5},
        {5955, Band::ghz6},
        {7115, Band::ghz6},
        {60480, Band::unknown},
    };
    for (const auto& c : cases) {
        // The fallback to 0 serves the failure message, not the comparison.
        EXPECT_EQ(bandOf(c.frequency), c.band) << c.frequency.value_or(0);
    }
}

TEST(WifiRadio, OnlyPlausibleSignalsCount) {
    EXPECT_EQ(usableSignal(-55), -55);
    // -127 is the lowest value kept; -128, the smallest signed byte, falls just outside.
    EXPECT_EQ(usableSignal(-127), -127);
    EXPECT_EQ(usableSignal(0), std::nullopt);
    EXPECT_EQ(usableSignal(-128), std::nullopt);
}

TEST(WifiRadio, ReadingNeverFailsLoudlyWhereThereIsNoWirelessInterface) {
    // In a container there is usually no wireless interface; either way the
    // call returns and any reading it gives is well-formed.
    const auto reading = readStation();
    if (reading) {
        // The same condition under which readStation() returns a reading, so one with nothing but
        // noise or width would fail here.
        EXPECT_TRUE(reading->frequencyMHz || reading->signalDBm || reading->txMbps);
    }
}

}  // namespace
}  // namespace platform::wifi_radio
