/*
 * Follows pen packets through the output stage into a recording sink and compares the events that
 * come out. A packet becomes a sample in screen and tablet coordinates, the translator turns it
 * into actions such as enter, down or up, and the sink records, skips or fails each post. The
 * output keeps state between packets: last sequence, phase, what may still be held down, and the
 * mapping. Order therefore matters, and most tests send rising sequence numbers at rising times.
 * The tests also cover releases after failure or silence, and mapping changes that must wait for a
 * stroke to end.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "DuroroDavedCore/SpikePenOutput.h"
#include "DuroroDavedCore/tests/TestInstants.h"
#include "testing/RecordingSink/RecordingSink.h"

namespace duroro_daved_core {
namespace spike_pen_output_tests {
namespace {

using enum ProbeAction;
using recording_sink::RecordingSink;
using tablet_mapping::MappingMode;
using tablet_mapping::MappingSettings;
using Kind = SpikePacket::Kind;
using Outcome = SpikePenOutput::Outcome;
using Bytes = std::vector<std::uint8_t>;

constexpr base::Duration ms = base::Duration::milliseconds(1);
const DisplayRect display{0, 0, 1920, 1080};
// The same tilt that the packets carry. Both values are exact in float and in double, so samples
// can be compared for equality.
const Tilt tilt{0.5, -0.25};

SpikePenOutput makeOutput() {
    return SpikePenOutput(display, MappingSettings::defaultValue());
}

// Fills in tilt and rotation so that tests name just what they vary. The packet does not pass
// through the decoder, which lets a test hand over values that decoding would refuse.
SpikePacket packet(std::uint32_t sequence, Kind kind, float x, float y, float pressure = 0,
                   std::uint8_t stroke = 0, bool eraser = false) {
    return SpikePacket{sequence, kind, x, y, pressure, 0.5f, -0.25f, -30.0f, stroke, eraser};
}

// Builds an expected sample: x and y are screen pixels, tx and ty are tablet units from 0 to
// 32767. A packet at 0.25, 0.25 gives 480, 270 on this display and 8192 on both tablet axes, as
// 0.25 * 32767 = 8191.75 is rounded.
PenSample at(double x, double y, std::int32_t tx, std::int32_t ty, double pressure = 0) {
    return PenSample{{x, y}, {tx, ty}, pressure, tilt, -30};
}

ProbeEvent event(ProbeAction action, PenSample sample, PenPointer pointer = PenPointer::pen) {
    return ProbeEvent{action, sample, pointer};
}

// A stroke written out by hand: hover (pressure 0.7), touch with pressure 0, drag with
// pressure 0.5, hover elsewhere, leave. Tilt (0.5, -0.25) and rotation -30 throughout.
const Bytes strokeBytes[] = {
    {0x30, 0x56, 0x52, 0x4D, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x80, 0x3E, 0x33, 0x33, 0x33, 0x3F,
     0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0xBE, 0x00, 0x00, 0xF0, 0xC1},
    {0x30, 0x56, 0x52, 0x4D, 0x02, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0xBE, 0x00, 0x00, 0xF0, 0xC1},
    {0x30, 0x56, 0x52, 0x4D, 0x03, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00,
     0x00, 0x00, 0x40, 0x3F, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x3F,
     0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0xBE, 0x00, 0x00, 0xF0, 0xC1},
    {0x30, 0x56, 0x52, 0x4D, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x40, 0x3F, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0xBE, 0x00, 0x00, 0xF0, 0xC1},
    {0x30, 0x56, 0x52, 0x4D, 0x05, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x40, 0x3F, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0xBE, 0x00, 0x00, 0xF0, 0xC1},
};

TEST(SpikePenOutputTest, PacketBytesBecomeTheListedEvents) {
    SpikePenOutput output = makeOutput();
    RecordingSink sink;
    // One packet may cause several events: the first hover must enter proximity before it moves,
    // and a hover after a drag must lift the button before it moves.
    const std::vector<ProbeAction> expectedActions[] = {
        {proximityEnter, hover}, {down}, {drag}, {up, hover}, {proximityExit}};
    // Five packets, 8 ms apart, put the last one at 1032 ms, the time checked at the end.
    base::Instant now = base::Instant() + 1'000 * ms;
    for (std::size_t n = 0; n < std::size(strokeBytes); ++n, now += 8 * ms) {
        auto decoded = SpikePacket::decode(strokeBytes[n]);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().describe();
        const auto count = static_cast<std::int64_t>(expectedActions[n].size());
        EXPECT_EQ(output.handle(*decoded, now, sink), Outcome::delivered(expectedActions[n], count)) << n;
    }
    // The first hover carries pressure 0.7 but is posted with 0, and the touch with pressure 0 is
    // raised to 0.02 so that the press has some force. The up stays at the last drag position,
    // 1440, 540, although the packet that caused it is already at 480, 810.
    const std::vector<ProbeEvent> expected{
        event(proximityEnter, at(480, 270, 8192, 8192)), event(hover, at(480, 270, 8192, 8192)),
        event(down, at(960, 540, 16384, 16384, 0.02)),   event(drag, at(1440, 540, 24575, 16384, 0.5)),
        event(up, at(1440, 540, 24575, 16384)),          event(hover, at(480, 810, 8192, 24575)),
        event(proximityExit, at(480, 810, 8192, 24575)),
    };
    EXPECT_EQ(sink.events(), expected);

    // Entering and leaving proximity share one event kind; a field holding 1 or 0 tells them
    // apart, as checked further down.
    const EncodedEventKind kinds[] = {EncodedEventKind::tabletProximity, EncodedEventKind::mouseMoved,
                                      EncodedEventKind::leftMouseDown,   EncodedEventKind::leftMouseDragged,
                                      EncodedEventKind::leftMouseUp,     EncodedEventKind::mouseMoved,
                                      EncodedEventKind::tabletProximity};
    ASSERT_EQ(sink.encoded().size(), std::size(kinds));
    for (std::size_t n = 0; n < std::size(kinds); ++n) {
        const EncodedEvent& posted = sink.encoded()[n];
        EXPECT_EQ(posted.kind, kinds[n]) << n;
        // The user data tag must be the last field assigned in each posted event.
        EXPECT_EQ(posted.fields.back(),
                  (FieldAssignment{ProbeField::eventSourceUserData, FieldValue::integer(0x4D4F52564954)}));
    }
    EXPECT_EQ(sink.encoded()[0].integer(ProbeField::tabletProximityEventEnterProximity), 1);
    EXPECT_EQ(sink.encoded()[2].doubleValue(ProbeField::tabletEventPointPressure), 0.02);
    // The packet's rotation of -30 degrees is posted as its equal within a full turn, 360 - 30 =
    // 330.
    EXPECT_EQ(sink.encoded()[3].doubleValue(ProbeField::tabletEventRotation), 330.0);
    EXPECT_EQ(sink.encoded()[6].integer(ProbeField::tabletProximityEventEnterProximity), 0);
    EXPECT_FALSE(output.mayHoldSomething());
    EXPECT_EQ(output.lastAcceptedAt(), sinceZero(1'032 * ms));
}

TEST(SpikePenOutputTest, MalformedInputPostsNothing) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    SpikePenOutput output = makeOutput();
    RecordingSink sink;
    Bytes wrongMagic = strokeBytes[0];
    wrongMagic[0] = 0x31;
    Bytes badKind = strokeBytes[0];
    badKind[8] = 9;
    Bytes outOfRange = strokeBytes[0];
    outOfRange[15] = 0x40;  // x = 2
    const std::pair<Bytes, SpikePacket::DecodeError> malformed[] = {
        {Bytes(strokeBytes[0].begin(), strokeBytes[0].end() - 1), SpikePacket::DecodeError::wrongSize(35)},
        {wrongMagic, SpikePacket::DecodeError::wrongMagic()},
        {badKind, SpikePacket::DecodeError::unknownKind(9)},
        {outOfRange, SpikePacket::DecodeError::outOfRange("x")},
    };
    // These are stopped by the decoder, so the output never sees them.
    for (const auto& [bytes, error] : malformed) {
        auto decoded = SpikePacket::decode(bytes);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error(), error);
    }
    // Packets that never passed the decoder are refused by the sample checks.
    const SpikePacket invalid[] = {
        packet(1, Kind::contact, nan, 0.5f),
        packet(1, Kind::hover, 0.5f, 1.5f),
        SpikePacket{1, Kind::hover, 0.5f, 0.5f, 0, std::numeric_limits<float>::infinity(), 0, 0, 0, false},
        SpikePacket{1, Kind::hover, 0.5f, 0.5f, 0, 0, 0, nan, 0, false},
        SpikePacket{1, Kind::contact, 0.5f, 0.5f, 2.0f, 0, 0, 0, 0, false},
    };
    for (const SpikePacket& p : invalid) {
        EXPECT_EQ(output.handle(p, sinceZero(5 * ms), sink), Outcome::invalid());
    }
    EXPECT_EQ(sink.attempts(), 0u);
    // Equal to a new translator, so the refused packets moved neither its phase nor anything else
    // it keeps. The time of last acceptance has not moved either, which means that bad input
    // cannot put off a release for silence.
    EXPECT_EQ(output.translator(), SpikeTranslator{});
    EXPECT_EQ(output.lastAcceptedAt(), base::Instant());
}

TEST(SpikePenOutputTest, SampleScalesClampsAndSetsPressure) {
    auto edge = SpikePenOutput::sample(packet(1, Kind::hover, 1.0f, 0.0f, 0.7f), display);
    ASSERT_TRUE(edge.has_value());
    // Full right is x = 1920, one past the last pixel, so it is clamped to 1919. The tablet point
    // is taken from the unclamped fraction and still reaches 32767.
    EXPECT_EQ(edge->location, (ScreenPoint{1919, 0}));
    EXPECT_EQ(edge->tabletPoint, (TabletPoint{32767, 0}));
    EXPECT_EQ(edge->pressure, 0.0);
    // Contact has a floor of 0.02, which also lifts 0.01; a lift has no pressure whatever the
    // packet says.
    EXPECT_EQ(SpikePenOutput::sample(packet(1, Kind::contact, 0, 0, 0.0f), display)->pressure, 0.02);
    EXPECT_EQ(SpikePenOutput::sample(packet(1, Kind::contact, 0, 0, 0.01f), display)->pressure, 0.02);
    EXPECT_EQ(SpikePenOutput::sample(packet(1, Kind::lift, 0, 0, 0.9f), display)->pressure, 0.0);
    // A display that is no rectangle yields no sample.
    EXPECT_EQ(SpikePenOutput::sample(packet(1, Kind::hover, 0.5f, 0.5f),
                                     {std::numeric_limits<double>::quiet_NaN(), 0, 1, 1})
                  .error(),
              ProtocolValidationError::nonFiniteValue("location.x"));

    // After mapping, the tablet point comes from the clamped location: 17 short of the edge.
    SpikePenOutput output = makeOutput();
    RecordingSink sink;
    output.handle(packet(1, Kind::hover, 1.0f, 0.0f), sinceZero(ms), sink);
    ASSERT_EQ(sink.events().size(), 2u);
    // The clamped pixel gives 1919 / 1920 * 32767 = 32749.9, rounded to 32750, which is 17 below
    // the full value.
    EXPECT_EQ(sink.events()[1].sample.tabletPoint, (TabletPoint{32767 - 17, 0}));
    EXPECT_EQ(SpikePenOutput::clamp({-5, 5000}, display), (ScreenPoint{0, 1079}));
    // A rectangle narrower than one pixel has no last pixel to clamp to, so the result falls back
    // to its origin.
    EXPECT_EQ(SpikePenOutput::clamp({0.5, 0.5}, {0, 0, 0.5, 0.5}), (ScreenPoint{0, 0}));
}

TEST(SpikePenOutputTest, UpLandsByWhatCausedIt) {
    struct Case {
        SpikePacket last;
        std::vector<ProbeEvent> tail;
    };
    // Each case follows the same stroke, pressed at 960, 540 and dragged to 1440, 540, so the
    // position of the up shows which rule applied. The expected pressure is written 0.3f because
    // the packet's float is widened to double and would not equal 0.3.
    const Case cases[] = {
        // A lift lands at the lift's own position.
        {packet(3, Kind::lift, 0.25f, 0.25f), {event(up, at(480, 270, 8192, 8192))}},
        // A hover lands the up at the last drag, then hovers at the new place.
        {packet(3, Kind::hover, 0.25f, 0.25f),
         {event(up, at(1440, 540, 24575, 16384)), event(hover, at(480, 270, 8192, 8192))}},
        // A new stroke lifts the old one where it was pressed.
        {packet(3, Kind::contact, 0.25f, 0.25f, 0.3f, 2),
         {event(up, at(1440, 540, 24575, 16384)), event(down, at(480, 270, 8192, 8192, 0.3f))}},
    };
    for (const Case& c : cases) {
        SpikePenOutput output = makeOutput();
        RecordingSink sink;
        output.handle(packet(1, Kind::contact, 0.5f, 0.5f, 0.5f, 1), sinceZero(ms), sink);
        output.handle(packet(2, Kind::contact, 0.75f, 0.5f, 0.5f, 1), sinceZero(2 * ms), sink);
        // Drops the enter, down and drag events, leaving the reaction to the last packet to
        // compare.
        sink.clear();
        output.handle(c.last, sinceZero(3 * ms), sink);
        EXPECT_EQ(sink.events(), c.tail);
    }
}

TEST(SpikePenOutputTest, PointerSwitchExitsWithTheOldEnd) {
    SpikePenOutput output = makeOutput();
    RecordingSink sink;
    output.handle(packet(1, Kind::hover, 0.5f, 0.5f), sinceZero(ms), sink);
    sink.clear();
    // Same place, but now with the eraser flag. The pen end must leave before the eraser enters,
    // or the pen would stay in proximity with nothing to end it.
    output.handle(packet(2, Kind::hover, 0.5f, 0.5f, 0, 0, true), sinceZero(2 * ms), sink);
    const PenSample s = at(960, 540, 16384, 16384);
    EXPECT_EQ(sink.events(), (std::vector<ProbeEvent>{event(proximityExit, s, PenPointer::pen),
                                                      event(proximityEnter, s, PenPointer::eraser),
                                                      event(hover, s, PenPointer::eraser)}));
    EXPECT_EQ(output.ownership().lastPointer, PenPointer::eraser);
    // The second posted event is the enter, and pointer type 3 marks the eraser end.
    EXPECT_EQ(sink.encoded()[1].integer(ProbeField::tabletProximityEventPointerType), 3);
}

TEST(SpikePenOutputTest, FailedPostReleasesAtOnce) {
    SpikePenOutput output = makeOutput();
    RecordingSink sink;
    // Attempts are counted from 1: the enter succeeds, the down fails, and then the release posts
    // an up and an exit as attempts 3 and 4.
    sink.failAttempt(2);  // the down after the proximity enter
    const Outcome outcome = output.handle(packet(1, Kind::contact, 0.5f, 0.5f, 0.6f, 1), sinceZero(ms), sink);
    SpikePenOutput::Release release;
    // The up is posted even though the down failed, because the button is treated as possibly down
    // from the moment the down is tried.
    release.posted = {up, proximityExit};
    EXPECT_EQ(outcome, Outcome::postFailed(down, release));
    const PenSample lifted = at(960, 540, 16384, 16384);
    // The failed down is missing from the record. The up keeps the place of the press but has
    // pressure 0.
    EXPECT_EQ(sink.events(), (std::vector<ProbeEvent>{event(proximityEnter, lifted), event(up, lifted),
                                                      event(proximityExit, lifted)}));
    EXPECT_FALSE(output.mayHoldSomething());
    EXPECT_EQ(output.translator().phase, PenPhase::outOfProximity);
    // Derived from the posted actions: an up stands for a released primary button, while the exit
    // adds nothing to the held input.
    EXPECT_EQ(release.releasedInput(), (HeldInput{true, false, {}}));
    // The next packet starts again with a proximity enter.
    EXPECT_EQ(output.handle(packet(2, Kind::hover, 0.5f, 0.5f), sinceZero(2 * ms), sink),
              Outcome::delivered({proximityEnter, hover}, 2));
}

TEST(SpikePenOutputTest, ReleaseFailuresKeepTheFlagsForTheNextRelease) {
    SpikePenOutput output = makeOutput();
    RecordingSink sink;
    sink.failAttempt(2);
    // Fails the up of the release as well, so the down is attempt 2 and the up attempt 3. The exit
    // is still tried after that and succeeds.
    sink.failAttempt(3, SinkError::eventCreationFailed(EncodedEventKind::leftMouseUp));
    const Outcome outcome = output.handle(packet(1, Kind::contact, 0.5f, 0.5f, 0.6f, 1), sinceZero(ms), sink);
    const auto* failed = std::get_if<Outcome::PostFailed>(&outcome.value());
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->release.failures,
              (std::vector<ReleaseFailure>{{up, "eventCreationFailed(leftMouseUp)"}}));
    EXPECT_EQ(failed->release.posted, std::vector<ProbeAction>{proximityExit});
    EXPECT_EQ(failed->release.failureCount(), 1);
    // The up counts as input the release dealt with even though its post failed; whether the
    // button may still be down is told by the ownership flag below.
    EXPECT_TRUE(failed->release.releasedInput().primaryButton);
    EXPECT_TRUE(output.ownership().buttonMayBeDown);
    EXPECT_TRUE(output.mayHoldSomething());

    // A second release retries just what is still marked as held. The exit went out the first
    // time, so the up is posted alone and its success clears the flag.
    const SpikePenOutput::Release again = output.release(sink);
    EXPECT_EQ(again.posted, std::vector<ProbeAction>{up});
    EXPECT_TRUE(again.failures.empty());
    EXPECT_FALSE(output.mayHoldSomething());
    // With nothing left to let go, a release is empty and can be repeated without effect.
    EXPECT_EQ(output.release(sink), SpikePenOutput::Release{});
}

TEST(SpikePenOutputTest, QuietRelease) {
    SpikePenOutput output = makeOutput();
    RecordingSink sink;
    // Before a packet has been accepted there is nothing to release, however late it is.
    EXPECT_EQ(output.releaseIfQuiet(sinceZero(10'000 * ms), 350 * ms, sink), std::nullopt);
    output.handle(packet(1, Kind::hover, 0.5f, 0.5f), sinceZero(1'000 * ms), sink);
    // Exactly 350 ms of silence is not yet enough; the limit must be passed, so 351 ms after the
    // packet at 1000 ms the release happens.
    EXPECT_EQ(output.releaseIfQuiet(sinceZero(1'350 * ms), 350 * ms, sink), std::nullopt);
    // A time before the last packet does not count as silence.
    EXPECT_EQ(output.releaseIfQuiet(sinceZero(500 * ms), 350 * ms, sink), std::nullopt);
    sink.clear();
    auto release = output.releaseIfQuiet(sinceZero(1'351 * ms), 350 * ms, sink);
    ASSERT_TRUE(release.has_value());
    EXPECT_EQ(release->posted, std::vector<ProbeAction>{proximityExit});
    EXPECT_EQ(release->eventCount(), 1);
    // The exit is posted where the pen was last seen, as there is no new packet to give a
    // position.
    EXPECT_EQ(sink.events(), std::vector<ProbeEvent>{event(proximityExit, at(960, 540, 16384, 16384))});
}

TEST(SpikePenOutputTest, SkippedProximityStillCountsAsMaybeHeld) {
    SpikePenOutput output = makeOutput();
    // In plain mouse mode the encoder has no event for proximity, so the sink skips these posts
    // instead of failing them.
    RecordingSink sink(ProbeEventEncoder{TabletIdentity::standard(), ProbeOutputMode::plainMouse,
                                         ProximityStyle::tabletProximityEvent});
    // Both actions are listed, but the count covers real posts, here just the hover.
    EXPECT_EQ(output.handle(packet(1, Kind::hover, 0.5f, 0.5f), sinceZero(ms), sink),
              Outcome::delivered({proximityEnter, hover}, 1));
    // A skipped enter sets the flag like a posted one, and the release clears it again although
    // its exit is skipped too. The two skips are that enter and that exit, and neither shows up as
    // posted or failed.
    EXPECT_TRUE(output.ownership().mayBeInProximity);
    const SpikePenOutput::Release release = output.release(sink);
    EXPECT_TRUE(release.posted.empty());
    EXPECT_TRUE(release.failures.empty());
    EXPECT_EQ(sink.skipped(), 2u);
    EXPECT_FALSE(output.ownership().mayBeInProximity);
}

TEST(SpikePenOutputTest, MappingWaitsForTheUpAndSeedsFromThePointer) {
    SpikePenOutput output = makeOutput();
    RecordingSink sink;
    sink.setPointerLocation(ScreenPoint{500, 400});
    MappingSettings mouse = MappingSettings::defaultValue();
    mouse.mode = MappingMode::mouse;

    output.handle(packet(1, Kind::contact, 0.5f, 0.5f, 0.5f, 1), sinceZero(ms), sink);
    // False means the mapping was stored but not yet applied. Switching in the middle of a stroke
    // would make the pressed cursor jump.
    EXPECT_FALSE(output.setMapping(mouse));
    EXPECT_EQ(output.mapper().settings().mode, MappingMode::screen);
    // A further contact of the same stroke does not apply the waiting mapping; the lift does, once
    // its up has gone out.
    output.handle(packet(2, Kind::contact, 0.6f, 0.5f, 0.5f, 1), sinceZero(2 * ms), sink);
    EXPECT_EQ(output.mapper().settings().mode, MappingMode::screen);
    output.handle(packet(3, Kind::lift, 0.6f, 0.5f), sinceZero(3 * ms), sink);
    EXPECT_EQ(output.mapper().settings().mode, MappingMode::mouse);
    // Taking the new mode does not read the pointer. That waits until a packet needs a starting
    // point.
    EXPECT_EQ(sink.pointerReads(), 0u);

    // The relative cursor starts where the pointer is.
    sink.clear();
    output.handle(packet(4, Kind::hover, 0.1f, 0.9f), sinceZero(4 * ms), sink);
    // One read anchors the relative cursor. The packet's own place, 0.1, 0.9, does not move it,
    // because the first sample has no earlier one to measure a movement from.
    EXPECT_EQ(sink.pointerReads(), 1u);
    // The lift left the pen in proximity, so the hover comes without a new enter.
    ASSERT_EQ(sink.events().size(), 1u);
    EXPECT_EQ(sink.events()[0].sample.location, (ScreenPoint{500, 400}));
    // The tablet point follows the mapped pixel and not the packet's coordinates: 500 of 1920
    // across and 400 of 1080 down.
    EXPECT_EQ(sink.events()[0].sample.tabletPoint,
              (TabletPoint{TabletSpace::standard().coordinate(500.0 / 1920),
                           TabletSpace::standard().coordinate(400.0 / 1080)}));

    // Leaving proximity does not move the cursor; out of proximity the anchor is dropped.
    output.handle(packet(5, Kind::exitProximity, 0.9f, 0.1f), sinceZero(5 * ms), sink);
    EXPECT_EQ(sink.events().back().sample.location, (ScreenPoint{500, 400}));
    EXPECT_FALSE(output.mapper().relative().isAnchored());
    EXPECT_TRUE(output.setMapping(MappingSettings::defaultValue()));
}

TEST(SpikePenOutputTest, NewBoundsPlaceSamplesOnceTaken) {
    SpikePenOutput output = makeOutput();
    RecordingSink sink;
    const TabletSpace space = TabletSpace::standard();
    MappingSettings bounded = MappingSettings::defaultValue();
    // Starts at 100, 100 and is 200 wide and 100 high, so its last pixel is 299, 199.
    bounded.bounds = tablet_mapping::MapRect{100, 100, 200, 100};

    output.handle(packet(1, Kind::contact, 1.0f, 1.0f, 0.5f, 1), sinceZero(ms), sink);
    EXPECT_FALSE(output.setMapping(bounded));
    output.handle(packet(2, Kind::contact, 1.0f, 1.0f, 0.5f, 1), sinceZero(2 * ms), sink);
    // Until the stroke ends, samples are still placed on the whole display, even though the new
    // bounds are waiting.
    EXPECT_EQ(output.targetRect(), display);
    EXPECT_EQ(sink.events().back().sample.location, (ScreenPoint{1919, 1079}));

    // The lift takes the waiting bounds: location and tablet point both follow them.
    output.handle(packet(3, Kind::lift, 1.0f, 1.0f), sinceZero(3 * ms), sink);
    EXPECT_EQ(output.targetRect(), (DisplayRect{100, 100, 200, 100}));
    output.handle(packet(4, Kind::hover, 1.0f, 1.0f), sinceZero(4 * ms), sink);
    EXPECT_EQ(sink.events().back().sample.location, (ScreenPoint{299, 199}));
    // Measured within the bounds and not the display: pixel 299 lies 199 into a width of 200, and
    // pixel 199 lies 99 into a height of 100.
    EXPECT_EQ(sink.events().back().sample.tabletPoint,
              (TabletPoint{space.coordinate(199.0 / 200), space.coordinate(99.0 / 100)}));

    // Taken at once while hovering: back to the whole display.
    EXPECT_TRUE(output.setMapping(MappingSettings::defaultValue()));
    EXPECT_EQ(output.targetRect(), display);
    output.handle(packet(5, Kind::hover, 1.0f, 1.0f), sinceZero(5 * ms), sink);
    EXPECT_EQ(sink.events().back().sample.location, (ScreenPoint{1919, 1079}));
    EXPECT_EQ(sink.events().back().sample.tabletPoint,
              (TabletPoint{space.coordinate(1919.0 / 1920), space.coordinate(1079.0 / 1080)}));
}

TEST(SpikePenOutputTest, StalePacketsChangeNothing) {
    SpikePenOutput output = makeOutput();
    RecordingSink sink;
    output.handle(packet(5, Kind::hover, 0.5f, 0.5f), sinceZero(ms), sink);
    // A full copy, so the comparison below covers the whole compared state and not just the
    // events.
    const SpikePenOutput before = output;
    // A repeated number is as stale as a lower one; a sequence has to be greater than the last one
    // accepted.
    EXPECT_EQ(output.handle(packet(5, Kind::contact, 0.2f, 0.2f, 0.5f), sinceZero(2 * ms), sink),
              Outcome::stale());
    EXPECT_EQ(output.handle(packet(4, Kind::contact, 0.2f, 0.2f, 0.5f), sinceZero(3 * ms), sink),
              Outcome::stale());
    EXPECT_EQ(output, before);
    // Forgets the number but not the phase. Sequence 1 is accepted after 5, and the result is a
    // hover without an enter because the pen is still in proximity.
    output.forgetSequence();
    EXPECT_EQ(output.handle(packet(1, Kind::hover, 0.2f, 0.2f), sinceZero(4 * ms), sink),
              Outcome::delivered({hover}, 1));
}

TEST(SpikePenOutputTest, ReleaseRecordTotals) {
    SpikePenOutput::Release release;
    release.posted = {proximityExit};
    release.keys.posted = {SyntheticInput::key(6, false, 0),
                           SyntheticInput::modifier(ModifierKey::command, false, 0)};
    release.keys.failures = {{SyntheticInput::secondaryButton(false, {}), "unsupported"}};
    release.keys.lifted = HeldInput{false, true, tablet_protocol::KeyModifiers::command};
    release.scrollEvents = 2;
    // Adds up three sources: one pen action, two key inputs and two scroll events. The failed
    // secondary button is not among them and is counted as the one failure.
    EXPECT_EQ(release.eventCount(), 5);
    EXPECT_EQ(release.failureCount(), 1);
    // No up was posted, so the primary button is false and the rest comes from what the keys part
    // reports as lifted.
    EXPECT_EQ(release.releasedInput(), (HeldInput{false, true, tablet_protocol::KeyModifiers::command}));
}

}  // namespace
}  // namespace spike_pen_output_tests
}  // namespace duroro_daved_core
