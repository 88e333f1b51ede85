/*
 * Checks which incoming frames a peer admits, and the sequence numbers and wire versions the two
 * sides agree on. A gate is told its own role and refuses message types the other side may not
 * send, then requires a running session for everything but the handshake, then checks the session
 * and the lane's sequence. Each lane keeps its own last admitted number, which moves when a frame
 * is accepted and is cleared when a session begins or ends. Because of that state, the order of
 * admit calls within a test matters.
 */
#include "TabletProtocol/SessionGate.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "FrameFixtures.h"

namespace tablet_protocol {
namespace {

using namespace fixtures;

Frame ping(std::uint64_t sequence, const Uuid& session = kSession) {
    return frameOf(Message::ping(Ping{1}), sequence, session);
}

// Samples that only move travel on the stream lane.
Frame moving(std::uint64_t sequence) {
    return frameOf(penSamples({PencilPhase::contactMoved}), sequence);
}

// One contactBegan among the samples puts the whole frame on the transition lane, so the lane
// depends on the content and not just on the message type.
Frame touching(std::uint64_t sequence) {
    return frameOf(penSamples({PencilPhase::hover, PencilPhase::contactBegan}), sequence);
}

TEST(SessionGateTest, SendersAreCheckedBeforeAnythingElse) {
    // Types in neither set, such as hello, come from the iPad alone.
    const std::set<MessageType> sentByMacOnly = {MessageType::helloAck, MessageType::displayList,
                                                 MessageType::configAck, MessageType::videoChunk};
    const std::set<MessageType> sentByBoth = {MessageType::ping, MessageType::pong, MessageType::goodbye,
                                              MessageType::diagnosticsReport};
    for (const PeerRole role : allCases<PeerRole>) {
        for (const Message& message : assortedMessages()) {
            SCOPED_TRACE(message.describe());
            const MessageType type = message.type();
            // The gate's own role is the receiver; the sender is the other one.
            const bool senderIsMac = role == PeerRole::iPad;
            // For types not shared, being in the Mac's set must match the sender being the Mac. A
            // hello sent by the Mac gives false == true, so it is not allowed.
            const bool allowed = sentByBoth.contains(type) || sentByMacOnly.contains(type) == senderIsMac;
            const bool handshake = type == MessageType::hello || type == MessageType::helloAck;
            // No session is begun, so a forbidden type has two reasons to be refused. Expecting
            // wrongSender shows that the sender is checked first.
            SessionGate gate(role);
            const Admission expected = !allowed    ? Admission::wrongSender()
                                       : handshake ? Admission::accepted()
                                                   : Admission::noSession();
            EXPECT_EQ(gate.admit(frameOf(message)), expected) << static_cast<int>(role);
        }
    }
}

TEST(SessionGateTest, EachLaneMustMoveForwardBySaneSteps) {
    struct Step {
        const char* what;
        Frame frame;
        Admission expected;
    };
    SessionGate gate(PeerRole::mac);
    gate.begin(kSession);
    // The steps share one gate and build on each other. From 1048576, the sequence 2 * 1048576 + 1
    // is a step of 1048577, one over the largest allowed. The frame from another session carries
    // the next valid control number, so the session alone causes its refusal. The last step reuses
    // that number and is accepted, which shows that neither the refused frames nor the hello moved
    // the lane.
    const std::vector<Step> steps = {
        {"first stream samples", moving(1), Admission::accepted()},
        {"same sequence", moving(1), Admission::stale(Lane::inputStream, 1)},
        {"transition lane is separate", touching(1), Admission::accepted()},
        {"transition repeated", touching(1), Admission::stale(Lane::inputTransition, 1)},
        {"largest first step", ping(1048576), Admission::accepted()},
        {"behind on control", ping(9), Admission::stale(Lane::control, 1048576)},
        {"one past the largest step", ping(2 * 1048576 + 1), Admission::sequenceJump(Lane::control, 1048576)},
        {"another session", ping(1048577, kOtherSession), Admission::wrongSession()},
        {"hello is outside the session", frameOf(helloMessage(), 1), Admission::accepted()},
        {"a gap is fine", moving(40), Admission::accepted()},
        {"control still where it was", ping(1048577), Admission::accepted()},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(gate.admit(step.frame), step.expected) << step.what;
    }
    EXPECT_EQ(gate.lastAdmitted(Lane::inputStream), 40u);
    EXPECT_EQ(gate.lastAdmitted(Lane::inputTransition), 1u);
    EXPECT_EQ(gate.lastAdmitted(Lane::control), 1048577u);
    // A lane that has admitted nothing reports none, not 0.
    EXPECT_EQ(gate.lastAdmitted(Lane::diagnostics), std::nullopt);
}

TEST(SessionGateTest, AJumpFromZeroIsMeasuredFromZero) {
    SessionGate gate(PeerRole::mac);
    gate.begin(kSession);
    // With nothing admitted the step is counted from 0, and the refusal reports 0 even though the
    // lane itself still has no last number.
    EXPECT_EQ(gate.admit(ping(1048577)), Admission::sequenceJump(Lane::control, 0));
    // Refused frames leave the lane where it was.
    EXPECT_EQ(gate.lastAdmitted(Lane::control), std::nullopt);
    EXPECT_EQ(gate.admit(ping(1048576)), Admission::accepted());
}

TEST(SessionGateTest, LanesAreIndependentOnTheIPadSide) {
    SessionGate gate(PeerRole::iPad);
    gate.begin(kSession);
    EXPECT_EQ(gate.admit(ping(10)), Admission::accepted());
    EXPECT_EQ(gate.admit(frameOf(videoChunkMessage(10), 11)), Admission::accepted());
    // The refusal names 10, the control lane's own number, and not the 11 just admitted on video.
    EXPECT_EQ(gate.admit(ping(9)), Admission::stale(Lane::control, 10));
    EXPECT_EQ(gate.lastAdmitted(Lane::video), 11u);
}

TEST(SessionGateTest, BeginAndEndClearEveryLane) {
    SessionGate gate(PeerRole::mac);
    EXPECT_EQ(gate.admit(ping(1)), Admission::noSession());
    // Without a session there is nothing to compare identifiers with, so the answer is noSession
    // and not wrongSession.
    EXPECT_EQ(gate.admit(ping(1, kOtherSession)), Admission::noSession());
    gate.begin(kSession);
    ASSERT_EQ(gate.admit(ping(5)), Admission::accepted());
    // Beginning again without end() replaces the running session and clears its lanes.
    gate.begin(kOtherSession);
    EXPECT_EQ(gate.sessionID(), kOtherSession);
    EXPECT_EQ(gate.lastAdmitted(Lane::control), std::nullopt);
    EXPECT_EQ(gate.admit(ping(5)), Admission::wrongSession());
    // Sequence 1 would be stale after the 5 of the previous session if the lane had not been
    // cleared.
    EXPECT_EQ(gate.admit(ping(1, kOtherSession)), Admission::accepted());
    gate.end();
    EXPECT_EQ(gate.sessionID(), std::nullopt);
    EXPECT_EQ(gate.lastAdmitted(Lane::control), std::nullopt);
    EXPECT_EQ(gate.admit(ping(2, kOtherSession)), Admission::noSession());
}

// Counting starts at 1, the smallest step forward from the 0 that a fresh gate measures from.
TEST(SequenceCounterTest, EachLaneCountsFromOne) {
    SequenceCounter counter;
    EXPECT_EQ(counter.next(Lane::inputStream), 1u);
    EXPECT_EQ(counter.next(Lane::inputStream), 2u);
    EXPECT_EQ(counter.next(Lane::inputStream), 3u);
    EXPECT_EQ(counter.next(Lane::control), 1u);
    EXPECT_EQ(counter.next(Lane::diagnostics), 1u);
    EXPECT_EQ(counter.next(Lane::inputStream), 4u);
}

TEST(VersionNegotiationTest, PicksTheHighestCommonVersion) {
    struct Case {
        WireVersionRange a;
        WireVersionRange b;
        std::optional<std::uint8_t> expected;
    };
    // The answer is the smaller upper bound, provided it is not below the larger lower bound. For
    // 1 to 3 and 2 to 5 that is 3, in either argument order. The ranges 4 to 9 and 1 to 4 share
    // just 4, and 1 to 1 and 2 to 2 share nothing.
    const std::vector<Case> cases = {
        {{1, 3}, {2, 5}, 3}, {{2, 5}, {1, 3}, 3}, {{1, 1}, {2, 2}, std::nullopt},
        {{1, 1}, {1, 1}, 1}, {{4, 9}, {1, 4}, 4}, {{1, 255}, {200, 255}, 255},
    };
    for (const Case& item : cases) {
        // Converted to int because a uint8_t would be streamed as a character.
        EXPECT_EQ(VersionNegotiation::negotiate(item.a, item.b), item.expected)
            << int{item.a.lowerBound} << "..." << int{item.a.upperBound};
    }
}

TEST(SessionGateTest, AdmissionsDescribeTheirLaneAndLastSequence) {
    // Pins the exact text, in which a refusal that concerns a lane also gives that lane's last
    // number.
    EXPECT_EQ(Admission::stale(Lane::control, 10).describe(), "stale(lane: control, lastAdmitted: 10)");
    EXPECT_EQ(Admission::sequenceJump(Lane::inputStream, 7).describe(),
              "sequenceJump(lane: inputStream, lastAdmitted: 7)");
    EXPECT_EQ(Admission::accepted().describe(), "accepted");
}

}  // namespace
}  // namespace tablet_protocol
