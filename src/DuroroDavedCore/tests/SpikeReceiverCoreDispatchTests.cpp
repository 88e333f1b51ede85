/*
 * Checks how the receiver core sorts incoming payloads, opens pen sessions and decides which
 * endpoint controls the pen. Encoded packets go in with an endpoint name and an instant; the tests
 * then compare the result with the posted events and the statistics. Sequence numbers decide
 * whether a pen packet is stale, while link route and silence decide whether another endpoint may
 * take over. Several tests also check order: an old stroke, running scroll momentum or held keys
 * must be let go at the right moment.
 */
#include <limits>

#include "SpikeReceiverCoreTests.h"

namespace duroro_daved_core::receiver_core_tests {
namespace {

using enum ProbeAction;
using tablet_protocol::KeyModifiers;
using Phase = link_framing::ScrollGesture::Phase;

// Overwrites the first four bytes with the letter's tag and keeps the length, so a payload can
// claim one type while carrying the body of another. The payload must have at least four bytes. It
// is taken by value, so the caller's bytes stay as they were.
Bytes withTag(Bytes payload, char letter) {
    const std::uint32_t tag = link_framing::LinkMessage::tag(letter);
    for (std::size_t i = 0; i < 4; ++i) {
        // Lowest byte first: a tag of 0x44332211 would be written as 0x11, 0x22, 0x33, 0x44.
        payload[i] = static_cast<std::uint8_t>(tag >> (8 * i));
    }
    return payload;
}

TEST_F(SpikeReceiverCoreTest, PayloadsFollowTheirPathsInOrder) {
    admit("A");
    sink.setPointerLocation(ScreenPoint{400, 300});
    struct Case {
        const char* name;
        Bytes payload;
        std::string expected;
    };
    // The first eleven rows each reach a path of their own; the last five must all end as
    // malformed.
    const Case cases[] = {
        {"peer info", peerInfo(0), "peerInfo"},
        {"app-key edit", link_framing::AppKeyEdit::add("com.example.Paint")->encode(), "appKeyEdit"},
        {"app picker", link_framing::AppPickerRequest::installedApps().encode(), "appPicker"},
        {"typed text", typeText(1, "hi"), "typeText"},
        {"front-app watch", link_framing::FrontAppWatch{true}.encode(), "frontAppWatch"},
        {"Mac-away watch", link_framing::MacAwayWatch{}.encode(), "awayWatch"},
        {"mapping", mapping(tablet_mapping::MappingMode::screen, 1024, 768), "mapping"},
        {"keystroke", command(SpikeCommand::keystroke(6, KeyModifiers::command)), "key"},
        {"open app", command(SpikeCommand::openApp("com.example.Paint")), "launch"},
        {"scroll", scroll(Phase::began, 1), "scroll"},
        {"pen", pen(1, Kind::hover), "pen"},
        // Anything that is not one of the above is read as a pen packet.
        {"three bytes", Bytes{1, 2, 3}, "ignored(malformed)"},
        // A tagged payload is never taken for a pen packet, even when its length is a pen packet's.
        {"tagged pen packet", withTag(pen(2, Kind::hover), 'U'), "ignored(malformed)"},
        {"broken peer info", withTag(Bytes(12, 0xFF), 'I'), "ignored(malformed)"},
        {"broken mapping", withTag(Bytes(20, 0xFF), 'M'), "ignored(malformed)"},
        {"broken command", Bytes{'C', 'V', 'R', 'M', 9, 0}, "ignored(malformed)"},
    };
    base::Instant t = start;
    for (const Case& c : cases) {
        // One second between payloads keeps the spacing of key actions and launches from refusing
        // a row.
        t += seconds;
        EXPECT_EQ(send("A", c.payload, t).describe(), c.expected) << c.name;
    }
    // Malformed payloads count as received too, so this equals the full number of rows.
    EXPECT_EQ(core.stats().received, static_cast<std::int64_t>(std::size(cases)));
    EXPECT_EQ(core.stats().malformed, 5);
}

TEST_F(SpikeReceiverCoreTest, TheFirstPenPacketBeginsASession) {
    admit("A");
    const Result first = send("A", pen(1, Kind::hover), start);
    const auto* penResult = first.as<Result::Pen>();
    ASSERT_NE(penResult, nullptr);
    ASSERT_TRUE(penResult->newSession);
    // Nobody had control before, so no endpoint is replaced and the release is empty.
    EXPECT_EQ(*penResult->newSession, (Core::NewSession{std::nullopt, Core::Release{}}));
    // A single hover packet posts two events, because the pen has to enter proximity before it can
    // hover.
    EXPECT_EQ(penResult->outcome, SpikePenOutput::Outcome::delivered({proximityEnter, hover}, 2));
    EXPECT_EQ(core.stats().sessions, 1);
    EXPECT_EQ(core.stats().posted, 2);

    const Result second = send("A", pen(2, Kind::contact), start + 8 * ms);
    ASSERT_NE(second.as<Result::Pen>(), nullptr);
    // Only the packet that begins the session carries the new-session details; later ones from the
    // same endpoint continue it.
    EXPECT_FALSE(second.as<Result::Pen>()->newSession);
    EXPECT_EQ(core.stats().sessions, 1);
}

TEST_F(SpikeReceiverCoreTest, PenPacketsThatCannotBeDeliveredAreCounted) {
    admit("A");
    // X was never admitted. Its packet is refused as untracked but still adds to the malformed
    // count.
    EXPECT_EQ(send("X", pen(1, Kind::hover), start), Result::ignored(Reason::untracked));
    EXPECT_EQ(core.stats().malformed, 1);

    // A display rectangle that is no rectangle makes every sample invalid.
    RecordingSink brokenSink;
    // The left edge is not a number, so no screen position can be computed although the packet
    // itself is sound. This core has its own statistics, hence a count of 1 again below.
    Core broken(brokenSink, SpikeReceiverLimits{}, std::numeric_limits<double>::quiet_NaN(), 0, 1920, 1080,
                {});
    broken.admit("A", start, SpikeLinkRoute::wifi);
    EXPECT_EQ(broken.handle(pen(1, Kind::hover), "A", start), Result::ignored(Reason::invalidSample));
    EXPECT_EQ(broken.stats().malformed, 1);
    EXPECT_TRUE(brokenSink.posted().empty());
}

TEST_F(SpikeReceiverCoreTest, StaleSequencesAreDroppedAcrossTheWrap) {
    admit("A");
    const std::uint32_t top = std::numeric_limits<std::uint32_t>::max();
    struct Step {
        std::uint32_t sequence;
        bool delivered;
    };
    // After 4294967295 the sequence goes on with 0, which must count as newer and not as far
    // older. Once 1 has arrived, the top value is two steps behind and a second 1 is a repeat, so
    // both are stale; 2 is new again.
    const Step steps[] = {{top - 1, true}, {top, true}, {0, true}, {1, true},
                          {top, false},    {1, false},  {2, true}};
    base::Instant t = start;
    for (const Step& step : steps) {
        const Result result = send("A", pen(step.sequence, Kind::hover, 0.5f, 0.5f), t += 8 * ms);
        const auto* penResult = result.as<Result::Pen>();
        ASSERT_NE(penResult, nullptr) << step.sequence;
        // A stale packet still gives a pen result, so the outcome has to be compared; the null
        // check above cannot tell the two apart.
        EXPECT_EQ(penResult->outcome != SpikePenOutput::Outcome::stale(), step.delivered) << step.sequence;
    }
    EXPECT_EQ(core.stats().stale, 2);
}

// Lets A draw a stroke, then has B send a hover packet after the given gap, with a fresh core and
// sink for every case.
TEST(SpikeReceiverCoreArbitrationTest, RoutesAndSilenceDecideWhoControls) {
    const base::Instant t = base::Instant() + 100 * seconds;
    struct Case {
        SpikeLinkRoute controller;
        SpikeLinkRoute challenger;
        base::Duration gap;
        bool takesOver;
    };
    // On equal routes the challenger must wait for a full second of silence: 999 ms is too short,
    // 1000 ms is enough. USB takes over from Wi-Fi at once, but Wi-Fi gets no such shortcut
    // against USB.
    const Case cases[] = {
        {SpikeLinkRoute::wifi, SpikeLinkRoute::wifi, 10 * ms, false},
        {SpikeLinkRoute::wifi, SpikeLinkRoute::wifi, 999 * ms, false},
        {SpikeLinkRoute::wifi, SpikeLinkRoute::wifi, 1000 * ms, true},
        {SpikeLinkRoute::wifi, SpikeLinkRoute::usb, 10 * ms, true},
        {SpikeLinkRoute::usb, SpikeLinkRoute::wifi, 10 * ms, false},
        {SpikeLinkRoute::usb, SpikeLinkRoute::wifi, 1000 * ms, true},
    };
    for (const Case& c : cases) {
        const std::string label = std::string(describe(c.controller)) + " then " +
                                  std::string(describe(c.challenger)) + " after " +
                                  std::to_string(c.gap.count() / ms.count()) + " ms";
        RecordingSink sink;
        Core core = makeCore(sink);
        core.admit("A", t, c.controller);
        core.admit("B", t, c.challenger);
        core.handle(pen(1, Kind::hover), "A", t);
        // Puts A's pen down, so that a takeover has an open stroke to end.
        core.handle(pen(2, Kind::contact), "A", t + 8 * ms);
        // The gap runs from A's last packet at 8 ms, so a 1000 ms gap means B arrives at 1008 ms.
        // B's sequence 1 is accepted although A had reached 2, as sequences are not compared
        // between endpoints.
        const Result result = core.handle(pen(1, Kind::hover), "B", t + 8 * ms + c.gap);
        if (!c.takesOver) {
            EXPECT_EQ(result, Result::ignored(Reason::otherController)) << label;
            EXPECT_EQ(core.stats().ignoredOtherController, 1) << label;
            EXPECT_EQ(core.arbiter().active(), "A") << label;
            continue;
        }
        const auto* penResult = result.as<Result::Pen>();
        ASSERT_NE(penResult, nullptr) << label << ": " << result.describe();
        ASSERT_TRUE(penResult->newSession) << label;
        EXPECT_EQ(penResult->newSession->replacing, "A") << label;
        // A's stroke is lifted before B's pen comes near.
        EXPECT_EQ(penResult->newSession->release.posted, (std::vector<ProbeAction>{up, proximityExit}))
            << label;
        // The whole history in order: A's enter, hover and down, then its lift and exit, and only
        // then B's enter and hover.
        EXPECT_EQ(penActions(sink), (std::vector<ProbeAction>{proximityEnter, hover, down, up, proximityExit,
                                                              proximityEnter, hover}))
            << label;
        EXPECT_EQ(core.arbiter().active(), "B") << label;
        EXPECT_EQ(core.stats().sessions, 2) << label;
    }
}

// Builds up scroll momentum, then shows that a stale contact leaves it alone while a fresh one
// ends it before the pen goes down.
TEST_F(SpikeReceiverCoreTest, ATouchEndsRunningScrollMomentumFirst) {
    admit("A");
    takeControl("A", 10, start);
    base::Instant t = start + 10 * ms;
    // Scroll packets start at sequence 1 although the pen is already at 10; the two are numbered
    // separately.
    send("A", scroll(Phase::began, 1), t);
    send("A", scroll(Phase::changed, 2, 1, 0.1), t += 10 * ms);
    const Result ended = send("A", scroll(Phase::ended, 3, 1, 0, 2.0), t += 10 * ms);
    ASSERT_NE(ended.as<Result::Scroll>(), nullptr) << ended.describe();
    // The rest of the test means nothing without running momentum, so it stops here if no step was
    // posted.
    ASSERT_GT(core.stepScrollMomentum(t += 9 * ms).posted, 0);
    ASSERT_TRUE(core.scroll().isMomentum());

    // An old contact packet is dropped and leaves the momentum running.
    EXPECT_EQ(send("A", pen(9, Kind::contact), t += ms),
              Result::pen(SpikePenOutput::Outcome::stale(), std::nullopt));
    EXPECT_TRUE(core.scroll().isMomentum());

    // Remembers where the next posted event will land, so that the order of the two events caused
    // by the touch can be checked.
    const std::size_t before = sink.posted().size();
    const std::int64_t scrollEventsBefore = core.stats().scrollEvents;
    // Sequence 11 is newer than the 10 used to take control, unlike the 9 above.
    ASSERT_NE(send("A", pen(11, Kind::contact), t += ms).as<Result::Pen>(), nullptr);
    ASSERT_GE(sink.posted().size(), before + 2);
    const auto* end = std::get_if<ScrollWheelInput>(&sink.posted()[before]);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->momentum, MomentumPhase::ended);
    // The pen was already hovering, so the down follows the scroll end directly, with no second
    // proximity enter between them.
    const auto* touch = std::get_if<ProbeEvent>(&sink.posted()[before + 1]);
    ASSERT_NE(touch, nullptr);
    EXPECT_EQ(touch->action, down);
    EXPECT_FALSE(core.scroll().isActive());
    EXPECT_EQ(core.stats().scrollEvents, scrollEventsBefore + 1);
}

TEST_F(SpikeReceiverCoreTest, AFailedPenPostAlsoReleasesTheKeys) {
    admit("A");
    takeControl("A", 1, start);
    ASSERT_NE(send("A", command(SpikeCommand::holdModifiers(KeyModifiers::command, true)), start + ms)
                  .as<Result::Key>(),
              nullptr);
    // Makes the very next post fail, which is the down event of the contact packet.
    sink.failAttempt(sink.attempts() + 1);
    const Result result = send("A", pen(2, Kind::contact), start + 8 * ms);
    const auto* penResult = result.as<Result::Pen>();
    ASSERT_NE(penResult, nullptr);
    const auto* failed = std::get_if<SpikePenOutput::Outcome::PostFailed>(&penResult->outcome.value());
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->action, down);
    // The release posts an up even though the down failed, and then takes the pen out of
    // proximity.
    EXPECT_EQ(failed->release.posted, (std::vector<ProbeAction>{up, proximityExit}));
    EXPECT_EQ(failed->release.keys.lifted.modifiers, KeyModifiers::command);
    // One held modifier, so one key-up. Without it, Command would stay pressed after the failure.
    EXPECT_EQ(failed->release.keys.posted.size(), 1u);
    EXPECT_EQ(core.stats().postFailures, 1);
    EXPECT_FALSE(core.keysOwner());
    EXPECT_EQ(stillHeld(sink), std::vector<std::string>{});
}

// Peeking answers as if the packet had been handled, covering sequence and arbitration, but must
// leave the session, the sink and the counters alone.
TEST_F(SpikeReceiverCoreTest, PeekPenPacketChangesNothing) {
    admit("A");
    admit("B");
    takeControl("A", 5, start);
    const Bytes fresh = pen(6, Kind::contact, 0.25f, 0.75f);
    EXPECT_EQ(core.peekPenPacket(fresh, "A", start + ms), SpikePacket::decode(fresh).value());
    // Sequence 5 was already used to take control, so this packet would be stale.
    EXPECT_EQ(core.peekPenPacket(pen(5, Kind::contact), "A", start + ms), std::nullopt);
    // B gets nothing while A was active 1 ms ago, but the same packet is returned after two
    // seconds of silence.
    EXPECT_EQ(core.peekPenPacket(fresh, "B", start + ms), std::nullopt);
    EXPECT_EQ(core.peekPenPacket(fresh, "B", start + 2 * seconds), SpikePacket::decode(fresh).value());
    EXPECT_EQ(core.peekPenPacket(Bytes{1, 2, 3}, "A", start + ms), std::nullopt);
    // On a 1920 by 1080 area, 0.25 * 1920 = 480 and 0.75 * 1080 = 810.
    EXPECT_EQ(core.peekMappedPoint(*SpikePacket::decode(fresh)), (ScreenPoint{480, 810}));
    EXPECT_EQ(core.arbiter().active(), "A");
    // The two events and the one received packet all come from taking control; none of the peeks
    // added to them.
    EXPECT_EQ(sink.events().size(), 2u);
    EXPECT_EQ(core.stats().received, 1);
}

}  // namespace
}  // namespace duroro_daved_core::receiver_core_tests
