/*
 * Checks TextTyper in two stages: how a text is cut into strokes, and how queued texts are then
 * typed step by step into a RecordingSink. The cutting tests call the static strokes function and
 * compare whole lists. The queue tests enqueue texts under an ID, call step with chosen instants,
 * and compare the count typed, the IDs finished and the next due time with what the sink recorded.
 * Instants are passed in by hand, and those given to enqueue matter too, since texts that come too
 * close together are refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DuroroDavedCore/TextTyper.h"
#include "DuroroDavedCore/tests/TestInstants.h"
#include "testing/RecordingSink/RecordingSink.h"

namespace duroro_daved_core {
namespace text_typer_tests {
namespace {

using recording_sink::RecordingSink;
using Units = std::vector<std::uint16_t>;
using Step = TextTyper::Step;
using Refusal = TextTyper::Refusal;

// One millisecond as a factor, so that times read as 16 * ms.
constexpr base::Duration ms = base::Duration::milliseconds(1);

// Takes UTF-16 units directly, so an expected stroke can spell out surrogate pairs.
TypingStroke text(Units units) {
    return TypingStroke::text(std::move(units));
}
const TypingStroke ret = TypingStroke::returnKey();
const TypingStroke tab = TypingStroke::tab();

Units repeatUnits(const Units& units, int times) {
    Units result;
    for (int i = 0; i < times; ++i) {
        result.insert(result.end(), units.begin(), units.end());
    }
    return result;
}
Units join(std::initializer_list<Units> parts) {
    Units result;
    for (const Units& segment : parts) {
        result.insert(result.end(), segment.begin(), segment.end());
    }
    return result;
}
std::string repeat(const std::string& s, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) {
        result += s;
    }
    return result;
}

// The sink records more than one kind of item; this keeps the typing strokes, in the order they
// were posted.
std::vector<TypingStroke> strokesPosted(const RecordingSink& sink) {
    std::vector<TypingStroke> result;
    for (const auto& posted : sink.posted()) {
        if (const auto* stroke = std::get_if<TypingStroke>(&posted)) {
            result.push_back(*stroke);
        }
    }
    return result;
}

TEST(TextTyperTests, TextsAreCutAtCharacterBoundaries) {
    const std::string acute = "\xCC\x81";               // U+0301
    const std::string selector17 = "\xF3\xA0\x84\x80";  // U+E0100, two UTF-16 units
    const Units acuteUnit{0x0301};
    // U+E0100 less 0x10000 is 0xD0100. Its upper ten bits, 0x340, give 0xDB40, and its lower ten,
    // 0x100, give 0xDD00.
    const Units selectorUnits{0xDB40, 0xDD00};
    struct Case {
        std::string name;
        std::string text;
        bool returnAfter;
        std::int64_t perStroke;
        std::vector<TypingStroke> expected;
    };
    // Two limits end a stroke: perStroke counts characters, and maxUnitsPerStroke counts UTF-16
    // units. With 19 letters and a two-unit pair, 21 units are too many, so the pair moves on
    // whole although 50 characters were allowed. The 25-unit character is 1 + 18 + 2 + 4 units; it
    // is cut after 19, before the pair, leaving 6. Ill-formed text gives no strokes at all, not
    // even the letter before the bad byte or the return after it.
    const std::vector<Case> cases{
        {"line feed and return after",
         "ab\ncd",
         true,
         1,
         {text({'a'}), text({'b'}), ret, text({'c'}), text({'d'}), ret}},
        {"tab", "a\tb", false, 1, {text({'a'}), tab, text({'b'})}},
        {"a lone carriage return is text", "a\rb", false, 1, {text({'a'}), text({'\r'}), text({'b'})}},
        {"CR LF is one return", "a\r\nb", false, 1, {text({'a'}), ret, text({'b'})}},
        {"three per stroke",
         "abcdefg",
         false,
         3,
         {text({'a', 'b', 'c'}), text({'d', 'e', 'f'}), text({'g'})}},
        {"breaks restart the count", "ab\tcd", false, 3, {text({'a', 'b'}), tab, text({'c', 'd'})}},
        {"a per-stroke count below one acts as one", "ab", false, 0, {text({'a'}), text({'b'})}},
        {"a combining accent stays with its letter",
         "e" + acute + "x",
         false,
         1,
         {text({'e', 0x0301}), text({'x'})}},
        {"a scalar outside the basic plane", "\xF0\x9F\x98\x80", false, 1, {text({0xD83D, 0xDE00})}},
        {"a pair never straddles the unit limit",
         repeat("a", 19) + "\xF0\x9F\x98\x80",
         false,
         50,
         {text(repeatUnits({'a'}, 19)), text({0xD83D, 0xDE00})}},
        {"one character of 25 units is cut between scalars",
         "a" + repeat(acute, 18) + selector17 + repeat(acute, 4) + "b",
         false,
         1,
         {text(join({{'a'}, repeatUnits(acuteUnit, 18)})),
          text(join({selectorUnits, repeatUnits(acuteUnit, 4)})), text({'b'})}},
        {"empty", "", false, 1, {}},
        {"empty with return after", "", true, 1, {ret}},
        {"ill-formed UTF-8 types nothing", "a\xFF", true, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<TypingStroke> strokes = TextTyper::strokes(c.text, c.returnAfter, c.perStroke);
        EXPECT_EQ(strokes, c.expected);
        // Holds for each case whatever its expected list says: no text stroke exceeds the unit
        // limit or ends on a high surrogate (0xD800 to 0xDBFF), which would split a pair. Return
        // and tab carry no units and are skipped.
        for (const TypingStroke& stroke : strokes) {
            if (const auto* t = std::get_if<TypingStroke::Text>(&stroke.value())) {
                EXPECT_LE(t->units.size(), TextTyper::maxUnitsPerStroke);
                EXPECT_FALSE(t->units.back() >= 0xD800 && t->units.back() < 0xDC00);
            }
        }
    }
}

TEST(TextTyperTests, StrokeNames) {
    EXPECT_EQ(strokeName(text({'a'})), "text");
    EXPECT_EQ(strokeName(ret), "return");
    EXPECT_EQ(strokeName(tab), "tab");
}

// Four texts 200 ms apart fill the queue, so the fifth is refused as busy. Once the queue is
// emptied, a text 150 ms after the last accepted one is refused for its rate instead.
TEST(TextTyperTests, AFullQueueIsBusyBeforeTheRateLimitCounts) {
    TextTyper typer;
    for (std::uint16_t id = 1; id <= 4; ++id) {
        EXPECT_EQ(typer.enqueue(id, "x", false, sinceZero(id * 200 * ms)), std::nullopt);
    }
    EXPECT_EQ(typer.enqueue(5, "x", false, sinceZero(1000 * ms)), Refusal::busy);
    // cancelAll returns the IDs it dropped, oldest first.
    EXPECT_EQ(typer.cancelAll(), (std::vector<std::uint16_t>{1, 2, 3, 4}));
    EXPECT_FALSE(typer.isBusy());
    // The busy refusal used none of the allowance: the same instant is accepted now.
    EXPECT_EQ(typer.enqueue(5, "x", false, sinceZero(1000 * ms)), std::nullopt);
    EXPECT_EQ(typer.enqueue(6, "x", false, sinceZero(1150 * ms)), Refusal::rateLimited);
    // A refused text leaves nothing behind in the queue.
    EXPECT_EQ(typer.queuedIDs(), (std::vector<std::uint16_t>{5}));
}

// A limit of zero still lets one text in; otherwise nothing could ever be typed.
TEST(TextTyperTests, AQueueLimitBelowOneActsAsOne) {
    TextTyperLimits limits;
    limits.maxQueued = 0;
    TextTyper typer(limits);
    EXPECT_EQ(typer.enqueue(1, "x", false, sinceZero(0)), std::nullopt);
    EXPECT_EQ(typer.enqueue(2, "x", false, sinceZero(1000 * ms)), Refusal::busy);
}

// Ten letters make ten strokes, typed as 4, 4 and 2, with 16 ms between full steps.
TEST(TextTyperTests, StepsArePacedAndBounded) {
    RecordingSink sink;
    TextTyper typer;
    const base::Instant t = base::Instant() + 5000 * ms;
    ASSERT_EQ(typer.enqueue(7, "abcdefghij", false, t), std::nullopt);
    EXPECT_EQ(typer.pendingStrokes(), 10);
    // The arguments are the strokes typed, the IDs finished and the instant of the next step,
    // which is empty once nothing is queued.
    EXPECT_EQ(typer.step(t, sink), Step::typed(4, {}, t + 16 * ms));
    // One nanosecond early types nothing and returns the same due time, so calling too soon does
    // not push the schedule back.
    EXPECT_EQ(typer.step(t + 16 * ms - base::Duration::nanoseconds(1), sink),
              Step::typed(0, {}, t + 16 * ms));
    EXPECT_EQ(typer.step(t + 16 * ms, sink), Step::typed(4, {}, t + 32 * ms));
    EXPECT_EQ(typer.pendingStrokes(), 2);
    // Coming 8 ms late is harmless: the step types what is left and reports 7 as finished.
    EXPECT_EQ(typer.step(t + 40 * ms, sink), Step::typed(2, {7}, std::nullopt));
    EXPECT_FALSE(typer.isBusy());
    EXPECT_EQ(typer.step(t + 80 * ms, sink), Step::typed(0, {}, std::nullopt));
    EXPECT_EQ(strokesPosted(sink), TextTyper::strokes("abcdefghij", false, 1));
}

// The four strokes of a step are shared between texts. The first step finishes the empty text 1,
// types a and b of text 2, then c and d of text 3; e and f wait for the next.
TEST(TextTyperTests, TextsFollowEachOtherWithinAStep) {
    RecordingSink sink;
    TextTyper typer;
    ASSERT_EQ(typer.enqueue(1, "", false, sinceZero(0)), std::nullopt);
    ASSERT_EQ(typer.enqueue(2, "ab", false, sinceZero(200 * ms)), std::nullopt);
    ASSERT_EQ(typer.enqueue(3, "cdef", false, sinceZero(400 * ms)), std::nullopt);
    EXPECT_EQ(typer.step(sinceZero(400 * ms), sink), Step::typed(4, {1, 2}, sinceZero(416 * ms)));
    EXPECT_EQ(typer.step(sinceZero(416 * ms), sink), Step::typed(2, {3}, std::nullopt));
    EXPECT_EQ(strokesPosted(sink), TextTyper::strokes("abcdef", false, 1));
}

// An empty text has no strokes but still takes a place in the queue, so its ID is reported like
// the others.
TEST(TextTyperTests, AnEmptyTextIsReportedFinishedByTheNextStep) {
    RecordingSink sink;
    TextTyper typer;
    ASSERT_EQ(typer.enqueue(9, "", false, sinceZero(0)), std::nullopt);
    EXPECT_TRUE(typer.isBusy());
    EXPECT_EQ(typer.step(sinceZero(0), sink), Step::typed(0, {9}, std::nullopt));
    EXPECT_TRUE(sink.posted().empty());
}

// The fourth attempt is the d of text 2. The result names that stroke and the IDs dropped: 2, half
// typed, and 3, not begun. Text 1 was already typed in full, so it is not among them.
TEST(TextTyperTests, AFailedStrokeDropsEverythingQueued) {
    RecordingSink sink;
    sink.failAttempt(4);
    TextTyper typer;
    ASSERT_EQ(typer.enqueue(1, "ab", false, sinceZero(0)), std::nullopt);
    ASSERT_EQ(typer.enqueue(2, "cd", false, sinceZero(200 * ms)), std::nullopt);
    ASSERT_EQ(typer.enqueue(3, "ef", false, sinceZero(400 * ms)), std::nullopt);
    EXPECT_EQ(typer.step(sinceZero(400 * ms), sink), Step::failed(text({'d'}), {2, 3}));
    EXPECT_FALSE(typer.isBusy());
    EXPECT_EQ(typer.pendingStrokes(), 0);
    // The strokes left over from the failure are gone, so a later step has nothing to post.
    EXPECT_EQ(typer.step(sinceZero(500 * ms), sink), Step::typed(0, {}, std::nullopt));
    EXPECT_EQ(strokesPosted(sink), (std::vector<TypingStroke>{text({'a'}), text({'b'}), text({'c'})}));
}

}  // namespace
}  // namespace text_typer_tests
}  // namespace duroro_daved_core
