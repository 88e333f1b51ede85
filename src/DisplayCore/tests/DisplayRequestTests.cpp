/*
 * Pins the byte layout of the display messages by comparing encoded requests and replies with
 * hand-written bytes and decoding those bytes back. The same golden messages then serve as valid
 * starting points: a test spoils one detail and expects the decoder to refuse the result. The
 * constructors and the decoder do not treat every input alike, since a constructor may drop a
 * setting that the decoder refuses outright. The last tests cover the raw numbers of the stop
 * reasons and the drawing of random proofs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Base/EnumCases.h"
#include "DisplayCore/DisplayRequest.h"

namespace display_core {
namespace display_request_tests {
namespace {

using Op = DisplayRequest::Op;
using State = DisplayReply::State;
using Bytes = std::vector<std::uint8_t>;

// All 32 bytes differ, so swapped proofs or a shifted offset show up in the golden comparison.
VideoProofs proofs() {
    VideoProofs result;
    for (std::uint8_t i = 0; i < 16; ++i) {
        result.mac.bytes[i] = static_cast<std::uint8_t>(0x10 + i);
        result.iPad.bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    return result;
}

// The session and window id are made of four different bytes, so a wrong byte order cannot pass
// unseen. hiDPI is asked for although the source is a window, to show that makeStart drops it
// instead of failing.
DisplayRequest startRequest() {
    return *DisplayRequest::makeStart(0x01020304, {2732, 2048}, proofs(), VideoCodecKind::hevc,
                                      DisplaySource::window(0x0A0B0C0D),
                                      *DisplayCrop::make(1, 2, 30000, 40000), DisplayQuality::sharp, true);
}

// Numbers are stored with the low byte first: width 2732 is 0x0AAC and so appears as AC 0A. The
// header takes 16 bytes, the two proofs 16 each and the tail 16, 64 in all; the offsets in the
// refusal cases below rely on this.
Bytes startGolden() {
    Bytes bytes{'V', 'V', 'R', 'M', 2, 1, 2, 1, 0xAC, 0x0A, 0x00, 0x08, 0x04, 0x03, 0x02, 0x01};
    for (std::uint8_t i = 0; i < 16; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(0x10 + i));
    }
    for (std::uint8_t i = 0; i < 16; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(0xA0 + i));
    }
    // window kind, hiDPI dropped (not the virtual display), reserved, id, crop.
    const Bytes tail{2, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A, 1, 0, 2, 0, 0x30, 0x75, 0x40, 0x9C};
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

Bytes stopGolden() {
    Bytes bytes{'V', 'V', 'R', 'M', 2, 2, 1, 0, 0x80, 0x07, 0x38, 0x04, 7, 0, 0, 0};
    // Growing the vector to 48 fills both proofs with zeros, the form a stop must have.
    bytes.resize(48, 0);
    // The source is the main display with id 0, and the crop is the full one: origin 0, 0 with
    // both sides 65535.
    const Bytes tail{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

// Checks both directions separately, against fixed bytes. A round trip alone would still pass if
// encoder and decoder shared the same wrong layout.
TEST(DisplayRequestTests, goldenBytesOfStartAndStop) {
    const auto start = startRequest();
    EXPECT_FALSE(start.hiDPI());
    EXPECT_EQ(start.encode(), startGolden());
    EXPECT_EQ(DisplayRequest::decodeResult(startGolden()), start);

    const auto stop = DisplayRequest::stop(7);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->encode(), stopGolden());
    EXPECT_EQ(DisplayRequest::decodeResult(stopGolden()), stop);
    EXPECT_FALSE(DisplayRequest::stop(0));

    for (const auto& golden : {startGolden(), stopGolden()}) {
        // Every shortened message is refused, yet matches is already true from 4 bytes on. It
        // looks only at the opening marker, so a match does not mean the message can be decoded.
        for (std::size_t length = 0; length < golden.size(); ++length) {
            EXPECT_FALSE(DisplayRequest::decodeResult(std::span(golden).first(length))) << length;
            EXPECT_EQ(DisplayRequest::matches(std::span(golden).first(length)), length >= 4);
        }
        auto longer = golden;
        // A trailing byte is refused as well; the length must be exact.
        longer.push_back(0);
        EXPECT_FALSE(DisplayRequest::decodeResult(longer));
    }
}

// Each refused request breaks one rule: session 0, a side of 63, or a side of 8193. The accepted
// one then uses both limits at once, 64 and 8192.
TEST(DisplayRequestTests, constructorRules) {
    const auto full = DisplayCrop::full();
    EXPECT_FALSE(DisplayRequest::makeStart(0, {1920, 1080}, proofs(), VideoCodecKind::h264,
                                           DisplaySource::mainDisplay(), full, DisplayQuality::drawing,
                                           false));
    EXPECT_FALSE(DisplayRequest::makeStart(1, {63, 1080}, proofs(), VideoCodecKind::h264,
                                           DisplaySource::mainDisplay(), full, DisplayQuality::drawing,
                                           false));
    EXPECT_FALSE(DisplayRequest::makeStart(1, {64, 8193}, proofs(), VideoCodecKind::h264,
                                           DisplaySource::mainDisplay(), full, DisplayQuality::drawing,
                                           false));
    const auto virtualHiDPI =
        DisplayRequest::makeStart(1, {64, 8192}, proofs(), VideoCodecKind::h264,
                                  DisplaySource::virtualDisplay(), full, DisplayQuality::sharp, true);
    ASSERT_TRUE(virtualHiDPI);
    // The virtual display is the source that keeps hiDPI, in contrast to the window in
    // startRequest.
    EXPECT_TRUE(virtualHiDPI->hiDPI());
    EXPECT_EQ(DisplayRequest::decodeResult(virtualHiDPI->encode()), virtualHiDPI);

    // A stop is passed proofs, a window, a crop and sharp quality, and make resets all of these
    // instead of refusing. That is needed for the round trip below, because the decoder rejects a
    // stop that carries them. Codec and size are kept.
    const auto stop = DisplayRequest::make(Op::stop, 9, {800, 600}, VideoCodecKind::hevc, proofs(),
                                           DisplaySource::window(3), *DisplayCrop::make(0, 0, 5000, 5000),
                                           DisplayQuality::sharp, true);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->proofs(), VideoProofs::zero());
    EXPECT_EQ(stop->source(), DisplaySource::mainDisplay());
    EXPECT_TRUE(stop->crop().isFull());
    EXPECT_EQ(stop->quality(), DisplayQuality::drawing);
    EXPECT_EQ(stop->codec(), VideoCodecKind::hevc);
    EXPECT_EQ(stop->maxSize(), (PixelSize{800, 600}));
    EXPECT_EQ(DisplayRequest::decodeResult(stop->encode()), stop);
}

TEST(DisplayRequestTests, decoderRefusesEachBadField) {
    struct Case {
        const char* what;
        bool stop;
        // Pairs of byte offset and new value, applied to a golden message that decodes, so the
        // refusal can come only from the change.
        std::vector<std::pair<std::size_t, std::uint8_t>> changes;
    };
    // Values next to a limit are written low byte first: 8193 is 0x2001, so bytes 10 and 11 become
    // 01 and 20. For the crop edge, x becomes 0x8AD0 = 35536, and 35536 + 30000 = 65536 is one too
    // many. Setting kind 0 leaves the window's id in place, which gives a main display with an id.
    const std::vector<Case> cases{
        {"version 1", false, {{4, 1}}},
        {"op 3", false, {{5, 3}}},
        {"codec 0", false, {{6, 0}}},
        {"codec 3", false, {{6, 3}}},
        {"quality 2", false, {{7, 2}}},
        {"maxSize width 63", false, {{8, 63}, {9, 0}}},
        {"maxSize height 8193", false, {{10, 0x01}, {11, 0x20}}},
        {"session 0", false, {{12, 0}, {13, 0}, {14, 0}, {15, 0}}},
        {"hiDPI 2", false, {{49, 2}}},
        {"hiDPI with a window", false, {{49, 1}}},
        {"reserved 50", false, {{50, 1}}},
        {"reserved 51", false, {{51, 1}}},
        {"source kind 4", false, {{48, 4}}},
        {"window id 0", false, {{52, 0}, {53, 0}, {54, 0}, {55, 0}}},
        {"main display with an id", false, {{48, 0}}},
        {"crop width 3276", false, {{60, 0xCC}, {61, 0x0C}}},
        {"crop x + width 65536", false, {{56, 0xD0}, {57, 0x8A}}},
        {"equal proofs", false, {}},
        {"zero mac proof", false, {}},
        {"zero iPad proof", false, {}},
        {"stop with a proof byte", true, {{20, 1}}},
        {"stop with a display", true, {{48, 1}, {52, 5}}},
        {"stop with a crop", true, {{62, 0xFE}}},
        {"stop with sharp", true, {{7, 1}}},
        {"stop with hiDPI", true, {{48, 3}, {49, 1}}},
    };
    for (const auto& c : cases) {
        Bytes bytes = c.stop ? stopGolden() : startGolden();
        for (const auto& [index, value] : c.changes) {
            bytes[index] = value;
        }
        // The three proof cases have empty change lists and are picked out by their text. Rename
        // one without changing its comparison here and the golden message goes through unspoiled,
        // decodes, and fails the test.
        if (std::string(c.what) == "equal proofs") {
            std::copy_n(bytes.begin() + 16, 16, bytes.begin() + 32);
        }
        if (std::string(c.what) == "zero mac proof") {
            std::fill_n(bytes.begin() + 16, 16, 0);
        }
        if (std::string(c.what) == "zero iPad proof") {
            std::fill_n(bytes.begin() + 32, 16, 0);
        }
        EXPECT_FALSE(DisplayRequest::decodeResult(bytes)) << c.what;
        // None of the changes touches the first 4 bytes, so a spoiled message is still recognized
        // as a display request.
        EXPECT_TRUE(DisplayRequest::matches(bytes)) << c.what;
    }
    // The edges that pass: maxSize 64 x 8192, crop width 3277, x + width 65535.
    Bytes edges = startGolden();
    // 8192 is 0x2000 and 3277 is 0x0CCD; each is the neighbour of a value refused above, so the
    // limits are fixed from both sides.
    edges[8] = 64;
    edges[9] = 0;
    edges[10] = 0x00;
    edges[11] = 0x20;
    edges[60] = 0xCD;
    edges[61] = 0x0C;
    EXPECT_TRUE(DisplayRequest::decodeResult(edges));
    Bytes rightEdge = startGolden();
    rightEdge[56] = 0xCF;
    rightEdge[57] = 0x8A;  // x 35535 + width 30000
    EXPECT_TRUE(DisplayRequest::decodeResult(rightEdge));
}

// Replies are 36 bytes long. The display sides travel as 32-bit floats and the other sizes as
// 16-bit whole numbers, low byte first.
TEST(DisplayReplyTests, goldenBytesOfEveryState) {
    // 982.5 shows that display sides may be fractions. A float holds it exactly, so the decoded
    // reply equals the one that was built.
    const auto starting = DisplayReply::make(State::starting, DisplayStopReason::none, 0x01020304, 1512,
                                             982.5, {0, 0}, DisplaySource::display(5), {3024, 1965});
    ASSERT_TRUE(starting);
    const Bytes startingGolden{'D',  'V',  'R',  'M',  2,    1,    0,    0,    0x04, 0x03, 0x02, 0x01,
                               0x00, 0x00, 0xBD, 0x44, 0x00, 0xA0, 0x75, 0x44, 0,    0,    0,    0,
                               1,    0,    0,    0,    5,    0,    0,    0,    0xD0, 0x0B, 0xAD, 0x07};
    EXPECT_EQ(starting->encode(), startingGolden);
    EXPECT_EQ(DisplayReply::decode(startingGolden), starting);

    // Uses the limits that pass: display sides 65536 and 1, native sides 65535 and 1. 65536 would
    // not fit a 16-bit field but is fine as a float.
    const auto streaming = DisplayReply::make(State::streaming, DisplayStopReason::none, 9, 65536, 1,
                                              {1920, 1080}, DisplaySource::virtualDisplay(), {65535, 1});
    ASSERT_TRUE(streaming);
    const Bytes streamingGolden{'D',  'V',  'R',  'M',  2,    2,    0, 0, 9, 0, 0, 0, 0, 0, 0x80, 0x47, 0, 0,
                                0x80, 0x3F, 0x80, 0x07, 0x38, 0x04, 3, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 1, 0};
    EXPECT_EQ(streaming->encode(), streamingGolden);
    EXPECT_EQ(DisplayReply::decode(streamingGolden), streaming);

    const auto permission = DisplayReply::make(State::permissionNeeded, DisplayStopReason::permissionDenied,
                                               3, 0, 0, {0, 0}, DisplaySource::mainDisplay(), {0, 0});
    ASSERT_TRUE(permission);
    const Bytes permissionGolden{'D', 'V', 'R', 'M', 2, 3, 14, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 0,   0,   0,   0,   0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(permission->encode(), permissionGolden);
    EXPECT_EQ(DisplayReply::decode(permissionGolden), permission);

    // A stopped reply may still carry the {640, 480} pair, although its display and native sizes
    // must be zero.
    const auto stopped = DisplayReply::make(State::stopped, DisplayStopReason::windowNotFront, 3, 0, 0,
                                            {640, 480}, DisplaySource::mainDisplay(), {0, 0});
    ASSERT_TRUE(stopped);
    // Session, source and the zero sizes are the same as in the permission reply, so only the
    // state, the reason and that pair need new bytes.
    Bytes stoppedGolden = permissionGolden;
    stoppedGolden[5] = 4;
    stoppedGolden[6] = 21;
    stoppedGolden[20] = 0x80;
    stoppedGolden[21] = 0x02;
    stoppedGolden[22] = 0xE0;
    stoppedGolden[23] = 0x01;
    EXPECT_EQ(stopped->encode(), stoppedGolden);
    EXPECT_EQ(DisplayReply::decode(stoppedGolden), stopped);

    // The length rule is the same as for requests: nothing shorter or longer decodes, and 4 bytes
    // are enough for matches.
    for (const auto& golden : {startingGolden, streamingGolden, permissionGolden, stoppedGolden}) {
        for (std::size_t length = 0; length < golden.size(); ++length) {
            EXPECT_FALSE(DisplayReply::decode(std::span(golden).first(length))) << length;
            EXPECT_EQ(DisplayReply::matches(std::span(golden).first(length)), length >= 4);
        }
        auto longer = golden;
        longer.push_back(0);
        EXPECT_FALSE(DisplayReply::decode(longer));
    }
}

TEST(DisplayReplyTests, rulesOfTheConstructorAndTheDecoder) {
    const auto main = DisplaySource::mainDisplay();
    EXPECT_FALSE(DisplayReply::make(State::streaming, DisplayStopReason::none, 1, 65536.5, 10, {}, main, {}));
    EXPECT_FALSE(DisplayReply::make(State::streaming, DisplayStopReason::none, 1, 0.5, 10, {}, main, {}));
    // NaN needs its own case because every ordered comparison with it is false, so a check for too
    // small or too large would let it through.
    EXPECT_FALSE(DisplayReply::make(State::streaming, DisplayStopReason::none, 1, NAN, 10, {}, main, {}));
    // 65536 is one more than the 16-bit field for this size can hold.
    EXPECT_FALSE(
        DisplayReply::make(State::streaming, DisplayStopReason::none, 1, 10, 10, {65536, 0}, main, {}));
    // A stopped reply has no display, so a single nonzero native or display side is enough for a
    // refusal.
    EXPECT_FALSE(DisplayReply::make(State::stopped, DisplayStopReason::busy, 1, 0, 0, {}, main, {1, 0}));
    EXPECT_FALSE(DisplayReply::make(State::stopped, DisplayStopReason::busy, 1, 0, 0, {}, main, {0, 1}));
    EXPECT_FALSE(DisplayReply::make(State::stopped, DisplayStopReason::busy, 1, 1, 0, {}, main, {}));

    const auto precise =
        DisplayReply::make(State::starting, DisplayStopReason::none, 1, 1000.1, 10, {}, main, {});
    ASSERT_TRUE(precise);
    // 1000.1 has no exact float form. The reply already holds the nearest float when it is built,
    // not just after sending, and so equals its decoded copy.
    EXPECT_EQ(precise->displayWidth(), 1000.0999755859375);
    EXPECT_EQ(DisplayReply::decode(precise->encode()), precise);

    const Bytes good =
        DisplayReply::make(State::stopped, DisplayStopReason::busy, 1, 0, 0, {}, main, {})->encode();
    struct Case {
        const char* what;
        std::size_t index;
        std::uint8_t value;
    };
    // Each case changes one byte of a valid stopped reply. State 5 and reason 22 are the first
    // numbers past the valid ones. 0x3F in byte 15 turns the display width into 0.5, which is
    // refused because the width must be 0 here.
    for (const auto& c :
         {Case{"version", 4, 1}, Case{"state 0", 5, 0}, Case{"state 5", 5, 5}, Case{"reason 22", 6, 22},
          Case{"byte 7", 7, 1}, Case{"byte 25", 25, 1}, Case{"byte 27", 27, 1}, Case{"source kind 4", 24, 4},
          Case{"main with an id", 28, 1}, Case{"native width", 32, 1}, Case{"display width", 15, 0x3F}}) {
        auto bad = good;
        bad[c.index] = c.value;
        EXPECT_FALSE(DisplayReply::decode(bad)) << c.what;
    }
    // A streaming reply whose display side is NaN or infinite.
    auto nan =
        DisplayReply::make(State::streaming, DisplayStopReason::none, 1, 10, 10, {}, main, {})->encode();
    // Bytes 12 to 15 then read as 0x7FC00000, a NaN. Changing byte 14 to 0x80 gives 0x7F800000,
    // which is infinity.
    nan[14] = 0xC0;
    nan[15] = 0x7F;
    EXPECT_FALSE(DisplayReply::decode(nan));
    nan[14] = 0x80;
    EXPECT_FALSE(DisplayReply::decode(nan));
}

TEST(DisplayStopReasonTests, rawValuesAndNames) {
    EXPECT_EQ(base::allCases<DisplayStopReason>.size(), 22u);
    // Each reason's raw number must equal its place, 0 to 21. The number itself is sent in byte 6
    // of a reply, so reordering the reasons or inserting one in the middle would change what a
    // peer reads.
    for (std::size_t index = 0; index < 22; ++index) {
        EXPECT_EQ(static_cast<std::size_t>(base::allCases<DisplayStopReason>[index]), index);
    }
    EXPECT_EQ(base::fromRaw<DisplayStopReason>(21), DisplayStopReason::windowNotFront);
    // The raw value that stands for no stop reason must not turn into a real one.
    EXPECT_EQ(base::fromRaw<DisplayStopReason>(noStopReasonRaw), std::nullopt);
    EXPECT_EQ(describe(DisplayStopReason::iPadStopped), "iPadStopped");
    EXPECT_EQ(describe(DisplayStopReason::extendUnavailable), "extendUnavailable");
}

// The first pair comes from the default random source, so only general facts can be checked: the
// two proofs differ and the Mac's is not zero. The decoder refuses equal or zero proofs in a start
// request.
TEST(VideoProofTests, randomProofsComeFromTheSource) {
    const auto pair = randomVideoProofs();
    ASSERT_TRUE(pair);
    EXPECT_NE(pair->mac, pair->iPad);
    EXPECT_NE(pair->mac, VideoProof::zero());

    platform::crypto::ScriptedRandom scripted;
    std::vector<std::uint8_t> bytes(32);
    // The bytes count up from 0, which makes the split visible: the first 16 go to mac, so its
    // last is 15, and iPad begins with 16.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i);
    }
    scripted.script(bytes);
    const auto fixed = randomVideoProofs(scripted);
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->mac.bytes[15], 15);
    EXPECT_EQ(fixed->iPad.bytes[0], 16);
    // When the random source fails there is no pair at all, rather than one filled with zeros.
    scripted.setFailing(true);
    EXPECT_FALSE(randomVideoProofs(scripted));
}

}  // namespace
}  // namespace display_request_tests
}  // namespace display_core
