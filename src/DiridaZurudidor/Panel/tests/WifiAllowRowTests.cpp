/*
 * Tests the delay that keeps a Wi-Fi permission question from being answered the moment it
 * appears. Showing a question gives back a wake, a due time with a token, and presses yield no
 * answer until that token is handed to the gate. The tests pass every instant in and deliver the
 * wakes themselves, so nothing sleeps.
 */
#include <gtest/gtest.h>

#include <limits>

#include "DiridaZurudidor/Panel/WifiAllowRow.h"

namespace dirida_zurudidor::panel {
namespace wifi_allow_row_tests {
namespace {

base::Instant at(double seconds) { return base::Instant() + base::Duration::fromSeconds(seconds); }

// Only the code varies between calls; label and id stay fixed, so a test can change the question
// by its code alone.
morvit_receiver::WifiAllowQuestion question(std::string code = "1A2B-3C4D") {
    return {"Morvit Studio", std::move(code), "ab12cd34"};
}

TEST(WifiAllowRow, TitleSubtitleAndKey) {
    struct Case {
        const char* label;
        const char* title;
    };
    const Case cases[] = {
        {"Morvit Studio", "Allow Vesk XT Studio?"},
        {"Studio iPad", "Allow Studio iPad?"},
        {"Morvit ", "Allow Morvit ?"},
    };
    for (const auto& c : cases) {
        WifiAllowRow row;
        row.question.label = c.label;
        EXPECT_EQ(row.title(), c.title);
    }
    // The key is id, newline, code. The label is left out, so a changed label alone does not make
    // a new question.
    EXPECT_EQ(WifiAllowRow::questionKey(question()), "ab12cd34\n1A2B-3C4D");
    EXPECT_TRUE(WifiAllowRow::subtitle().starts_with("It's on your Wi-Fi and asks to draw on this computer."));
}

// Runs a row from its first showing at 0: clicks at the given times, the gate
// opening when its wake comes due.
TEST(WifiAllowRow, GatedAt300msAnsweringOnceAt500ms) {
    WifiAllowRow row;
    const auto wake = row.show(question(), at(0), false);
    ASSERT_TRUE(wake);
    EXPECT_NEAR((wake->at - at(0)).inMilliseconds(), 443.7, 0.05) << "the row's own arrival settles";
    EXPECT_GT(wake->at, at(0.3));
    EXPECT_LT(wake->at, at(0.5));
    EXPECT_FALSE(row.press(true)) << "0.3 s: still gated";
    // Time passing opens nothing by itself; only the wake's token does.
    row.gate.wake(wake->token);
    const auto answer = row.press(true);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, (WifiAnswer{"ab12cd34", "1A2B-3C4D", true}));
    // Answering leaves the gate open, so a second press still yields an answer.
    EXPECT_EQ(row.press(false), (WifiAnswer{"ab12cd34", "1A2B-3C4D", false}));
    EXPECT_FALSE(row.show(question(), at(0.6), false)) << "the same question keeps its open gate";
    EXPECT_TRUE(row.gate.isOpen());
}

TEST(WifiAllowRow, ReArmedWhenTheCodeChanges) {
    WifiAllowRow row;
    row.gate.wake(row.show(question(), at(0), false)->token);
    ASSERT_TRUE(row.gate.isOpen());
    // Same id with a new code gives a new key, so the open gate shuts and a fresh wake is due.
    const auto again = row.show(question("9F8E-7D6C"), at(1), false);
    ASSERT_TRUE(again);
    EXPECT_FALSE(row.press(true)) << "closed at once on a new code";
    EXPECT_EQ(again->at, at(1) + AnswerGate::minimumWait) << "reopens after the minimum wait";
    row.gate.wake(again->token);
    EXPECT_EQ(row.press(true)->code, "9F8E-7D6C");
}

TEST(AnswerGate, Waits) {
    struct Case {
        const char* name;
        bool slidesIn;
        double settles;
        bool reduce;
        double ms;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The longest applicable wait wins: a 150 ms floor, 443.7 for a slide without reduced motion,
    // and the settle time if finite. A slide with 0.6 s gives 600; NaN and infinity fall back to
    // the floor.
    const Case cases[] = {
        {"arriving in a page", false, 0.5, false, 500},
        {"sliding in alone", true, 0, false, 443.7},
        {"sliding in, reduced motion", true, 0, true, 150},
        {"neither", false, 0, false, 150},
        {"a page longer than the slide", true, 0.6, false, 600},
        {"nonsense settle time", false, nan, false, 150},
        {"negative settle time", true, -3, false, 443.7},
        {"endless settle time", false, std::numeric_limits<double>::infinity(), false, 150},
    };
    for (const auto& c : cases) {
        AnswerGate gate;
        const auto wake = gate.present("q", at(2), c.slidesIn, c.settles, c.reduce);
        ASSERT_TRUE(wake) << c.name;
        EXPECT_NEAR((wake->at - at(2)).inMilliseconds(), c.ms, 0.05) << c.name;
    }
}

TEST(AnswerGate, SecondQuestionWaitsTheMinimumUnlessAnArrivalSettles) {
    AnswerGate gate;
    const auto first = gate.present("one", at(0), true, 0, false);
    // The slide counts only for the first question, so this one waits just the minimum.
    const auto second = gate.present("two", at(0.1), true, 0, false);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->at, at(0.1) + AnswerGate::minimumWait);
    // A replaced question's token is stale and must not open the gate for its successor.
    gate.wake(first->token);
    EXPECT_FALSE(gate.isOpen()) << "the first question's wait was cancelled";
    gate.wake(second->token);
    EXPECT_TRUE(gate.isOpen());

    const auto third = gate.present("three", at(1), false, 0.5, false);
    EXPECT_EQ(third->at, at(1.5)) << "an arrival that settles still counts";
    // Cancelling voids the pending token, so a late wake does nothing.
    gate.cancel();
    gate.wake(third->token);
    EXPECT_FALSE(gate.isOpen()) << "gone before the wait ended";
}

}  // namespace
}  // namespace wifi_allow_row_tests
}  // namespace dirida_zurudidor::panel
