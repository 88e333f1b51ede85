/*
 * Checks a model that gathers timestamps, session state and frame counters for one peer and turns
 * them into label and value rows for display. Calls to record, count, sessionStarted and
 * sessionEnded change the state, and rows() reflects it on the next call. The rows have a fixed
 * order that the tests index directly: protocol, session, frames, then timestamps. The role given
 * at construction decides which timestamps are kept and which clock the rows name.
 */
#include "TabletProtocol/DiagnosticsModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace tablet_protocol {
namespace {

using Row = DiagnosticsModel::Row;

// Parsed from lower case, while the session row shows the first eight digits in upper case.
const Uuid kSession = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f").value();

TEST(DiagnosticsModelTest, AFreshModelShowsNothingYet) {
    const DiagnosticsModel model(PeerRole::mac);
    EXPECT_TRUE(model.isMac());
    EXPECT_FALSE(DiagnosticsModel(PeerRole::iPad).isMac());
    // Without any timestamp a single placeholder row takes the place of the numbered ones, so the
    // list has four rows.
    EXPECT_EQ(model.rows(), (std::vector<Row>{{"Protocol", "wire 1 (reads 1)"},
                                              {"Session", "None"},
                                              {"Frames", "0 accepted \u00B7 0 rejected"},
                                              {"Timestamps", "None recorded"}}));
}

TEST(DiagnosticsModelTest, KeepsOnlyStampsOfItsOwnSide) {
    // The points stamped on the Mac; the test treats every other point as belonging to the iPad.
    const std::vector<TimestampPoint> macPoints = {TimestampPoint::inputReceive,  TimestampPoint::inputPost,
                                                   TimestampPoint::screenCapture, TimestampPoint::encodeStart,
                                                   TimestampPoint::encodeEnd,     TimestampPoint::videoSend};
    for (const PeerRole role : allCases<PeerRole>) {
        DiagnosticsModel model(role);
        std::size_t kept = 0;
        for (const TimestampPoint point : allCases<TimestampPoint>) {
            const bool macSide = std::find(macPoints.begin(), macPoints.end(), point) != macPoints.end();
            // True when point and role are on the same side, so each point is kept by exactly one
            // of the two roles.
            const bool expected = macSide == (role == PeerRole::mac);
            EXPECT_EQ(model.record(point, {7}), expected) << label(point);
            kept += expected ? 1 : 0;
        }
        // Refused stamps must leave no entry behind. The count matches only while a side has at
        // most sixteen points, since recent() holds no more.
        EXPECT_EQ(model.recent().size(), kept);
    }
}

// Twenty stamps go in. The oldest four fall out, leaving 5 to 20, and the rows show 17 to 20.
TEST(DiagnosticsModelTest, KeepsTheNewestSixteenAndShowsTheNewestFour) {
    DiagnosticsModel model(PeerRole::mac);
    for (std::uint64_t index = 1; index <= 20; ++index) {
        // Odd numbers become encode end and even ones post, so a row's text shows which stamp it
        // came from.
        ASSERT_TRUE(model.record(index % 2 == 0 ? TimestampPoint::inputPost : TimestampPoint::encodeEnd,
                                 {123456700 + index}));
    }
    ASSERT_EQ(model.recent().size(), 16u);
    EXPECT_EQ(model.recent().front().instant.nanoseconds, 123456705u);
    EXPECT_EQ(model.recent().back().instant.nanoseconds, 123456720u);
    const auto rows = model.rows();
    // Three fixed rows plus four timestamps; the placeholder row is gone.
    ASSERT_EQ(rows.size(), 7u);
    // Numbering starts at the oldest stamp shown, so Timestamp 1 is the seventeenth and Timestamp
    // 4 the newest.
    EXPECT_EQ(rows[3], (Row{"Timestamp 1", "encode end @ 123456717 ns (computer clock)"}));
    EXPECT_EQ(rows[4], (Row{"Timestamp 2", "post @ 123456718 ns (computer clock)"}));
    EXPECT_EQ(rows[6], (Row{"Timestamp 4", "post @ 123456720 ns (computer clock)"}));

    DiagnosticsModel iPad(PeerRole::iPad);
    ASSERT_TRUE(iPad.record(TimestampPoint::penCapture, {5}));
    // The clock named in the row follows the model's role.
    EXPECT_EQ(iPad.rows().back(), (Row{"Timestamp 1", "capture @ 5 ns (iPad clock)"}));
}

TEST(DiagnosticsModelTest, SessionRowFollowsStartAndEnd) {
    DiagnosticsModel model(PeerRole::iPad);
    // Counted before any session exists. The counter must survive both the start and the end of
    // the session, as the last check shows.
    model.count(Admission::accepted());
    model.sessionStarted(kSession, 1);
    EXPECT_EQ(model.rows()[1], (Row{"Session", "E621E1F8 \u00B7 wire 1"}));
    model.sessionEnded();
    EXPECT_EQ(model.sessionID(), std::nullopt);
    EXPECT_EQ(model.negotiatedWireVersion(), std::nullopt);
    EXPECT_EQ(model.rows()[1], (Row{"Session", "None"}));
    EXPECT_EQ(model.counters().accepted, 1u);
}

TEST(DiagnosticsModelTest, CountsVerdictsAndErrorsByKind) {
    struct Case {
        const char* what;
        std::function<void(DiagnosticsModel&)> count;
        // A pointer to member, so one table can name which counter each verdict must raise.
        std::uint32_t ReceiveCounters::*counter;
    };
    // Several verdicts share a counter: a missing session counts as a wrong one, and a sequence
    // jump or a wrong sender counts as malformed. Of the wire errors here, the two too-large ones
    // count as oversize and the others as malformed.
    const std::vector<Case> cases = {
        {"accepted", [](auto& m) { m.count(Admission::accepted()); }, &ReceiveCounters::accepted},
        {"stale", [](auto& m) { m.count(Admission::stale(Lane::control, 3)); },
         &ReceiveCounters::rejectedStale},
        {"noSession", [](auto& m) { m.count(Admission::noSession()); },
         &ReceiveCounters::rejectedWrongSession},
        {"wrongSession", [](auto& m) { m.count(Admission::wrongSession()); },
         &ReceiveCounters::rejectedWrongSession},
        {"sequenceJump", [](auto& m) { m.count(Admission::sequenceJump(Lane::video, 0)); },
         &ReceiveCounters::rejectedMalformed},
        {"wrongSender", [](auto& m) { m.count(Admission::wrongSender()); },
         &ReceiveCounters::rejectedMalformed},
        {"frameTooLarge", [](auto& m) { m.count(WireError::frameTooLarge(5000, 4735)); },
         &ReceiveCounters::rejectedOversize},
        {"payloadTooLarge", [](auto& m) { m.count(WireError::payloadTooLarge(MessageType::ping, 5, 4)); },
         &ReceiveCounters::rejectedOversize},
        {"badMagic", [](auto& m) { m.count(WireError::badMagic()); }, &ReceiveCounters::rejectedMalformed},
        {"truncated", [](auto& m) { m.count(WireError::truncated("id")); },
         &ReceiveCounters::rejectedMalformed},
    };
    for (const Case& item : cases) {
        // A fresh model for each case, so an earlier count cannot hide a missing one.
        DiagnosticsModel model(PeerRole::mac);
        item.count(model);
        ReceiveCounters expected;
        expected.*item.counter = 1;
        // Comparing the whole struct also proves that no other counter moved.
        EXPECT_EQ(model.counters(), expected) << item.what;
    }

    DiagnosticsModel model(PeerRole::mac);
    model.count(Admission::stale(Lane::control, 1));
    model.count(Admission::wrongSender());
    model.count(WireError::payloadTooLarge(MessageType::ping, 5, 4));
    // The row adds up the kinds of rejection: one stale, one malformed and one oversize make 3.
    EXPECT_EQ(model.rows()[2], (Row{"Frames", "0 accepted \u00B7 3 rejected"}));
}

}  // namespace
}  // namespace tablet_protocol
