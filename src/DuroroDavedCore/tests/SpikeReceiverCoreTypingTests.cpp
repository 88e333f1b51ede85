/*
 * Sends typed text and scroll gestures to the core and checks who may act, what reaches the sink
 * and what ends the work early. Accepted text goes into a queue that stepTyping drains against a
 * given lock and console state; a text dropped before it is finished shows up in
 * takeTypingInterruption. Scroll messages post wheel events directly or are held back for a later
 * one, while tick ends gestures that fall quiet and stepScrollMomentum carries on after the
 * fingers lift. Both paths share the arbiter's controller, the input switch and the counters, so
 * many tests close by adding up the counters.
 */
#include "SpikeReceiverCoreTests.h"

namespace duroro_daved_core::receiver_core_tests {
namespace {

using link_framing::TypeTextResult;
using tablet_protocol::KeyModifiers;
using Outcome = TypeTextResult::Outcome;
using Phase = link_framing::ScrollGesture::Phase;
using Observed = SystemSuspension::Observed;

// Not locked, and on the console: the state in which typing may run.
const Observed unlocked{false, true};

Result typing(std::uint16_t id, std::int64_t characters) {
    return Result::typeText(TypeTextResult{id, Outcome::typing}, characters);
}
// A refused text reports 0 characters, whatever its length was.
Result refused(std::uint16_t id, Outcome outcome) {
    return Result::typeText(TypeTextResult{id, outcome}, 0);
}

// Steps the typer until its queue runs dry; the strokes posted.
std::int64_t typeAll(Core& core, base::Instant& t) {
    std::int64_t posted = 0;
    // The bound of 100 steps makes a typer that stays busy fail the test's counts instead of
    // hanging it.
    for (int guard = 0; guard < 100 && core.typer().isBusy(); ++guard) {
        const Core::TypingStep step = core.stepTyping(t, unlocked);
        posted += step.posted;
        // The caller's clock moves to the time the step asked for, so the next stroke is due at
        // once. Without a next time the clock stays put.
        t = step.nextAt.value_or(t);
    }
    return posted;
}

// An untracked endpoint is turned away before the text rules apply: X gets a plain ignore, while
// the tracked B gets a typed refusal that carries its text id.
TEST_F(SpikeReceiverCoreTest, TextsAreGatedLikeKeyInput) {
    admit("A");
    admit("B");
    takeControl("A", 1, start);
    base::Instant t = start;
    EXPECT_EQ(send("B", typeText(1, "x"), t += ms), refused(1, Outcome::notController));
    EXPECT_EQ(send("X", typeText(1, "x"), t), Result::ignored(Reason::untracked));

    // Keys the iPad holds block typing; the user's Shift on the Mac does not, Command does.
    send("A", command(SpikeCommand::holdModifiers(KeyModifiers::option, true)), t += ms);
    EXPECT_EQ(send("A", typeText(2, "x"), t += ms), refused(2, Outcome::keysHeld));
    send("A", command(SpikeCommand::holdModifiers(KeyModifiers::option, false)), t += ms);
    sink.setHeldModifiers(KeyModifiers::command);
    EXPECT_EQ(send("A", typeText(3, "x"), t += ms), refused(3, Outcome::keysHeld));
    sink.setHeldModifiers(KeyModifiers::shift);
    // Characters are what the user sees: e with a combining accent counts once.
    EXPECT_EQ(send("A", typeText(4, "e\xCC\x81x"), t += ms), typing(4, 2));
    // Refused for coming 1 ms after text 4. Text 4 itself came 1 ms after the refused text 3 and
    // passed, so a refusal does not use up the rate.
    EXPECT_EQ(send("A", typeText(5, "y"), t += ms), refused(5, Outcome::rateLimited));
    EXPECT_EQ(core.typingOwner(), "A");

    core.setInputEnabled(false);
    EXPECT_EQ(send("A", typeText(6, "z"), t += seconds), refused(6, Outcome::inputOff));
    // Text 4 is the one accepted. Texts 1, 2, 3, 5 and 6 make the five refusals, and the message
    // from X counts as malformed instead.
    EXPECT_EQ(core.stats().texts, 1);
    EXPECT_EQ(core.stats().textsRefused, 5);
    EXPECT_EQ(core.stats().malformed, 1);
}

// A types here without being the controller, which is allowed while nobody controls. Ownership
// lasts until the queue is empty, so B's first text is refused as busy even a full second later.
TEST_F(SpikeReceiverCoreTest, ASecondEndpointWaitsUntilTheFirstTextIsTyped) {
    admit("A");
    admit("B");
    base::Instant t = start;
    EXPECT_EQ(send("A", typeText(1, "hello"), t), typing(1, 5));
    EXPECT_EQ(send("B", typeText(2, "world"), t += seconds), refused(2, Outcome::busy));
    const std::int64_t strokes = typeAll(core, t);
    EXPECT_EQ(strokes, 5);
    EXPECT_FALSE(core.typingOwner());
    EXPECT_EQ(send("B", typeText(3, "world"), t += seconds), typing(3, 5));
    EXPECT_EQ(core.typingOwner(), "B");
    // The second text is accepted but not stepped yet, so the counters still show the five strokes
    // of "hello".
    EXPECT_EQ(core.stats().typedStrokes, 5);
    EXPECT_EQ(core.stats().posted, 5);
    EXPECT_EQ(sink.posted().size(), 5u);
}

TEST_F(SpikeReceiverCoreTest, TypingStopsWhereTextMustNotGo) {
    struct Case {
        const char* name;
        Observed observed;
        bool typesOn;
    };
    // The two unknowns are treated differently: an unknown console state lets typing run, but an
    // unknown lock state stops it as if the screen were locked.
    const Case cases[] = {
        {"unlocked on the console", {false, true}, true},
        {"console unknown", {false, std::nullopt}, true},
        {"locked", {true, true}, false},
        {"lock state unknown", {std::nullopt, true}, false},
        {"switched away", {false, false}, false},
    };
    for (const Case& c : cases) {
        RecordingSink rigSink;
        Core rig = makeCore(rigSink);
        rig.admit("A", start, SpikeLinkRoute::usb);
        rig.handle(typeText(8, "abc"), "A", start);
        // Two texts are queued, a second apart to stay within the rate, so that an interruption
        // has to report both ids and not just the one being typed.
        rig.handle(typeText(9, "def"), "A", start + seconds);
        const Core::TypingStep step = rig.stepTyping(start + seconds, c.observed);
        EXPECT_EQ(step.posted > 0, c.typesOn) << c.name;
        EXPECT_EQ(rig.takeTypingInterruption(),
                  c.typesOn ? std::nullopt : std::optional(Core::TypingInterruption{"A", {8, 9}}))
            << c.name;
        EXPECT_EQ(rig.stats().textsInterrupted, c.typesOn ? 0 : 2) << c.name;
    }
}

TEST_F(SpikeReceiverCoreTest, AFailedStrokeDropsTheQueueAndIsReported) {
    admit("A");
    send("A", typeText(1, "ab"), start);
    send("A", typeText(2, "cd"), start + seconds);
    // Attempts are counted from 1 over the life of the sink, so adding 2 spares the next posting,
    // the 'a', and fails the 'b' after it.
    sink.failAttempt(sink.attempts() + 2);
    const Core::TypingStep step = core.stepTyping(start + seconds, unlocked);
    // The step hands back the stroke that failed and gives no next time, since the queue is gone.
    // Text 2 is dropped along with text 1, although none of its strokes had been tried.
    EXPECT_EQ(step, (Core::TypingStep{0, std::nullopt, TypingStroke::text({'b'})}));
    EXPECT_EQ(core.takeTypingInterruption(), (Core::TypingInterruption{"A", {1, 2}}));
    EXPECT_EQ(core.stats().postFailures, 1);
    EXPECT_EQ(core.stats().textsInterrupted, 2);
    EXPECT_FALSE(core.typer().isBusy());
    EXPECT_FALSE(core.typingOwner());
}

TEST_F(SpikeReceiverCoreTest, AnotherEndpointsSessionCutsTypingShort) {
    admit("A");
    admit("B");
    send("A", typeText(4, "slow text"), start);
    // A hover is enough to open a session for B, and that ends A's queue even though A never held
    // control.
    ASSERT_NE(send("B", pen(1, Kind::hover), start + ms).as<Result::Pen>(), nullptr);
    EXPECT_EQ(core.takeTypingInterruption(), (Core::TypingInterruption{"A", {4}}));
    EXPECT_FALSE(core.typer().isBusy());
}

TEST_F(SpikeReceiverCoreTest, AGestureThatCannotActTakesNoControl) {
    admit("A");
    // No pointer location is set yet, so there is no place to scroll at. The refusal comes before
    // arbitration: no session is counted and nobody becomes the controller.
    EXPECT_EQ(send("A", scroll(Phase::began, 1), start), Result::ignored(Reason::scrollNowhere));
    EXPECT_FALSE(core.arbiter().active());
    EXPECT_EQ(core.stats().sessions, 0);

    sink.setPointerLocation(ScreenPoint{640, 360});
    const Result began = send("A", scroll(Phase::began, 2), start + 10 * ms);
    const auto* scrolled = began.as<Result::Scroll>();
    ASSERT_NE(scrolled, nullptr) << began.describe();
    EXPECT_EQ(scrolled->outcome, ScrollOutput::Outcome::posted(1));
    ASSERT_TRUE(scrolled->newSession);
    // The session is new but replaces nobody, because the refused attempt left no controller
    // behind.
    EXPECT_FALSE(scrolled->newSession->replacing);
    EXPECT_EQ(core.arbiter().active(), "A");
    EXPECT_EQ(wheels(sink), (std::vector<ScrollWheelInput>{{{640, 360}, 0, 0, ScrollPhase::began}}));
}

TEST_F(SpikeReceiverCoreTest, GestureStepsCoalesceAndEnd) {
    admit("A");
    sink.setPointerLocation(ScreenPoint{640, 360});
    // The endpoint's surface sets the scale: 700 points per unit of height.
    send("A", mapping(tablet_mapping::MappingMode::screen, 1000, 700), start);
    base::Instant t = start + seconds;
    send("A", scroll(Phase::began, 1), t);
    // Arrives 1 ms after the began event and is held: its 0.05 of 700 points, 35, waits for the
    // next step.
    EXPECT_EQ(send("A", scroll(Phase::changed, 2, 1, 0.05), t += ms),
              Result::scroll(ScrollOutput::Outcome::held(), std::nullopt));
    EXPECT_EQ(send("A", scroll(Phase::changed, 3, 1, 0.05), t += 4 * ms),
              Result::scroll(ScrollOutput::Outcome::posted(1), std::nullopt));
    // Both held and new movement leave in one event: 35 + 35 = 70.
    EXPECT_EQ(wheels(sink).back().vertical, 70);
    // Sequence 3 has been used, so the repeat is stale; otherwise its 35 points would be scrolled
    // twice.
    EXPECT_EQ(send("A", scroll(Phase::changed, 3, 1, 0.05), t += 4 * ms), Result::ignored(Reason::stale));
    // The sequence is fresh, but gesture 2 has not begun, so its step has nothing to continue.
    EXPECT_EQ(send("A", scroll(Phase::changed, 4, 2, 0.05), t += 4 * ms),
              Result::ignored(Reason::scrollOutOfOrder));
    EXPECT_EQ(send("A", scroll(Phase::ended, 5), t += 4 * ms),
              Result::scroll(ScrollOutput::Outcome::posted(1), std::nullopt));
    // Accepted are began, two changed and ended; refused are the repeat and the step of gesture 2.
    // Three events suffice for four messages because the two changed steps were merged.
    EXPECT_EQ(core.stats().scrolls, 4);
    EXPECT_EQ(core.stats().scrollsRefused, 2);
    EXPECT_EQ(core.stats().scrollEvents, 3);
    EXPECT_EQ(stillHeld(sink), std::vector<std::string>{});
}

// Three different gates refuse the same kind of message: B is not the controller, X is not
// tracked, and A is the controller but input is off. Each raises its own counter.
TEST_F(SpikeReceiverCoreTest, ScrollsFromOutsideTheControllerAreRefused) {
    admit("A");
    admit("B");
    takeControl("A", 1, start);
    EXPECT_EQ(send("B", scroll(Phase::began, 1), start + ms), Result::ignored(Reason::otherController));
    EXPECT_EQ(send("X", scroll(Phase::began, 1), start + ms), Result::ignored(Reason::untracked));
    core.setInputEnabled(false);
    EXPECT_EQ(send("A", scroll(Phase::began, 1), start + 2 * ms), Result::ignored(Reason::inputPaused));
    EXPECT_EQ(core.stats().ignoredOtherController, 1);
    EXPECT_EQ(core.stats().ignoredPaused, 1);
    EXPECT_EQ(core.stats().malformed, 1);
    EXPECT_TRUE(wheels(sink).empty());
}

TEST_F(SpikeReceiverCoreTest, InDisplayModeAGestureActsUnderTheFingers) {
    admit("A");
    // The finger position is a fraction of this rectangle: 0.5, 0.5 gives 100 + 400 = 500 and 100
    // + 300 = 400. The far edges stay inside it, so 1.0 gives 899 and not 900. No pointer location
    // is needed in this mode.
    core.setDisplayTarget(tablet_mapping::MapRect{100, 100, 800, 600});
    struct Case {
        double x;
        double y;
        ScreenPoint expected;
    };
    const Case cases[] = {{0.5, 0.5, {500, 400}}, {1.0, 0.0, {899, 100}}, {0.0, 1.0, {100, 699}}};
    std::uint32_t sequence = 0;
    base::Instant t = start;
    for (const Case& c : cases) {
        ++sequence;
        const Bytes began =
            scroll(Phase::began, sequence, static_cast<std::uint16_t>(sequence), 0, 0, c.x, c.y);
        // Peeking leaves the sequence unused: the same bytes are sent right after and are
        // accepted.
        EXPECT_EQ(core.peekScrollPoint(began, "A", t += seconds), c.expected);
        ASSERT_NE(send("A", began, t).as<Result::Scroll>(), nullptr);
        EXPECT_EQ(wheels(sink).back().location, c.expected);
    }
    // A changed step has no point to peek at; just a beginning gesture does.
    EXPECT_EQ(core.peekScrollPoint(scroll(Phase::changed, 9), "A", t), std::nullopt);
}

TEST_F(SpikeReceiverCoreTest, MomentumRunsInStepsAndStopsWhenInputGoesOff) {
    admit("A");
    sink.setPointerLocation(ScreenPoint{640, 360});
    base::Instant t = start;
    send("A", scroll(Phase::began, 1), t);
    // The velocity of 4.0 at the end is what starts the momentum.
    send("A", scroll(Phase::ended, 2, 1, 0, 4.0), t += 10 * ms);
    const Core::MomentumStep first = core.stepScrollMomentum(t += 8 * ms);
    EXPECT_EQ(first.posted, 1);
    EXPECT_FALSE(first.failed);
    EXPECT_EQ(first.nextAt, t + core.limits().scroll.momentumStep);

    // Turning input off ends the momentum with everything else; a later step finds nothing to run.
    const std::optional<Core::Release> release = core.setInputEnabled(false);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->scrollEvents, 1);
    // Without a next time the caller has no further step to schedule.
    EXPECT_EQ(core.stepScrollMomentum(t += 8 * ms), (Core::MomentumStep{0, false, std::nullopt}));
    EXPECT_FALSE(core.scroll().isActive());
    EXPECT_EQ(stillHeld(sink), std::vector<std::string>{});
}

TEST_F(SpikeReceiverCoreTest, AQuietGestureIsEndedByTheStep) {
    admit("A", SpikeLinkRoute::usb);
    sink.setPointerLocation(ScreenPoint{640, 360});
    send("A", scroll(Phase::began, 1), start);
    // The returned tick is the same before and after the gesture ends, so the end is visible in
    // the scroll state and the event count: one began, one ended.
    EXPECT_EQ(core.tick(start + 249 * ms), (Core::Tick{{}, std::nullopt}));
    EXPECT_TRUE(core.scroll().isScrolling());
    EXPECT_EQ(core.tick(start + 250 * ms), (Core::Tick{{}, std::nullopt}));
    EXPECT_FALSE(core.scroll().isActive());
    EXPECT_EQ(core.stats().scrollEvents, 2);
    EXPECT_EQ(stillHeld(sink), std::vector<std::string>{});
}

// Sequences start over with each new session. B's 1 would be stale after A's 41, and B's second 1
// would be stale after its own 30, if the last number were carried over.
TEST_F(SpikeReceiverCoreTest, ANewControllersScrollNumberingStartsAfresh) {
    admit("A");
    admit("B", SpikeLinkRoute::usb);
    sink.setPointerLocation(ScreenPoint{640, 360});
    base::Instant t = start;
    ASSERT_NE(send("A", scroll(Phase::began, 40, 7), t).as<Result::Scroll>(), nullptr);
    ASSERT_NE(send("A", scroll(Phase::ended, 41, 7), t += 10 * ms).as<Result::Scroll>(), nullptr);

    // The cable takes over; its iPad numbers its gestures from 1.
    const Result takeover = send("B", scroll(Phase::began, 1), t += 10 * ms);
    const auto* taken = takeover.as<Result::Scroll>();
    ASSERT_NE(taken, nullptr) << takeover.describe();
    EXPECT_EQ(taken->outcome, ScrollOutput::Outcome::posted(1));
    ASSERT_TRUE(taken->newSession);
    EXPECT_EQ(taken->newSession->replacing, "A");
    ASSERT_NE(send("B", scroll(Phase::ended, 30), t += 10 * ms).as<Result::Scroll>(), nullptr);

    // The iPad is unplugged and plugged in again: its first gesture is numbered 1 once more.
    core.removeEndpoint("B");
    ASSERT_EQ(core.admit("B", t += seconds, SpikeLinkRoute::usb), Core::Admission::admitted(std::nullopt));
    const std::size_t before = wheels(sink).size();
    const Result replugged = send("B", scroll(Phase::began, 1), t += 10 * ms);
    const auto* again = replugged.as<Result::Scroll>();
    ASSERT_NE(again, nullptr) << replugged.describe();
    EXPECT_EQ(again->outcome, ScrollOutput::Outcome::posted(1));
    ASSERT_TRUE(again->newSession);
    // Removing B also gave up its control, so its return replaces nobody.
    EXPECT_EQ(again->newSession->replacing, std::nullopt);
    // Exactly one more event, the new began: nothing of the earlier gesture is left to be ended.
    ASSERT_EQ(wheels(sink).size(), before + 1);
    EXPECT_EQ(wheels(sink).back().phase, ScrollPhase::began);
    EXPECT_EQ(core.stats().scrollsRefused, 0);
}

TEST_F(SpikeReceiverCoreTest, ASlowGestureLivesWhileMessagesArriveAndEndsQuietAfterTheLast) {
    admit("A", SpikeLinkRoute::usb);
    sink.setPointerLocation(ScreenPoint{640, 360});
    // 700 points per unit of height: each step below moves 0.07 points, too little to post.
    send("A", mapping(tablet_mapping::MappingMode::screen, 1000, 700), start);
    base::Instant t = start + seconds;
    ASSERT_NE(send("A", scroll(Phase::began, 1), t).as<Result::Scroll>(), nullptr);
    // The five messages span 1,000 ms, four times the quiet limit of 250 ms, and add up to 0.35
    // points. The quiet time therefore has to count from the last message and not from the last
    // posted event, or the gesture would end midway.
    for (std::uint32_t sequence = 2; sequence <= 6; ++sequence) {
        EXPECT_EQ(core.tick(t + 200 * ms), (Core::Tick{{}, std::nullopt}));
        ASSERT_TRUE(core.scroll().isScrolling()) << "ended before message " << sequence;
        t += 200 * ms;
        EXPECT_EQ(send("A", scroll(Phase::changed, sequence, 1, 0.0001), t),
                  Result::scroll(ScrollOutput::Outcome::held(), std::nullopt));
    }
    EXPECT_EQ(wheels(sink).size(), 1u);
    core.tick(t + 249 * ms);
    EXPECT_TRUE(core.scroll().isScrolling());
    core.tick(t + 250 * ms);
    EXPECT_FALSE(core.scroll().isActive());
    ASSERT_EQ(wheels(sink).size(), 2u);
    EXPECT_EQ(wheels(sink).back().phase, ScrollPhase::ended);
    EXPECT_EQ(stillHeld(sink), std::vector<std::string>{});
}

}  // namespace
}  // namespace duroro_daved_core::receiver_core_tests
