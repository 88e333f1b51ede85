/*
 * Checks that input is let go whenever it ends, whatever ended it. A helper brings a core into a
 * state with pen button, proximity, two keys and a scroll gesture all held, and a table of ways to
 * end input is run against it, each on a fresh core. The remaining tests cover the time-driven
 * step: release after a short quiet, eviction after a longer silence, and the fate of queued
 * texts. Returned releases are compared with what the sink still holds, so an event that is
 * reported but not posted would be noticed.
 */
#include <functional>

#include "SpikeReceiverCoreTests.h"

namespace duroro_daved_core::receiver_core_tests {
namespace {

using enum ProbeAction;
using tablet_protocol::KeyModifiers;
using Phase = link_framing::ScrollGesture::Phase;

// The controller A presses the pen, holds Shift and Space, and scrolls with two fingers.
void holdEverything(Core& core, RecordingSink& sink, base::Instant t) {
    core.admit("A", t, SpikeLinkRoute::wifi);
    core.admit("B", t, SpikeLinkRoute::usb);
    ASSERT_NE(core.handle(pen(1, Kind::hover), "A", t).as<Result::Pen>(), nullptr);
    ASSERT_NE(core.handle(pen(2, Kind::contact), "A", t + 8 * ms).as<Result::Pen>(), nullptr);
    ASSERT_NE(core.handle(command(SpikeCommand::holdModifiers(KeyModifiers::shift, true)), "A", t + 10 * ms)
                  .as<Result::Key>(),
              nullptr);
    ASSERT_NE(core.handle(command(SpikeCommand::holdKey(49, true)), "A", t + 50 * ms).as<Result::Key>(),
              nullptr);
    const Result scrolled = core.handle(scroll(Phase::began, 1), "A", t + 80 * ms);
    ASSERT_NE(scrolled.as<Result::Scroll>(), nullptr) << scrolled.describe();
    // Confirms the starting point, since a release test would prove little if nothing had been
    // held.
    ASSERT_EQ(stillHeld(sink),
              (std::vector<std::string>{"pen button", "pen in proximity", "key 49",
                                        std::string(symbol(ModifierKey::shift)), "scroll gesture"}));
    ASSERT_TRUE(core.holdsSomething());
}

TEST(SpikeReceiverCoreReleaseTest, EveryPathThatEndsInputLetsGoOfEverything) {
    const base::Instant t = base::Instant() + 100 * seconds;
    // Just 20 ms after A's last packet, so A is neither quiet nor silent when B steps in.
    const base::Instant later = t + 100 * ms;
    struct Path {
        const char* name;
        std::function<std::optional<Core::Release>(Core&)> end;
        // The quiet step ends the gesture on its own, outside the release.
        bool scrollEndedApart = false;
    };
    // The quiet step runs at t + 1 s, past the 350 ms limit but short of the 5 s that would evict
    // A. B is admitted over USB and can take control from the Wi-Fi endpoint while A is still
    // active.
    const Path paths[] = {
        {"stop", [](Core& c) { return std::optional(c.stop()); }},
        {"input switched off", [](Core& c) { return c.setInputEnabled(false); }},
        {"controller removed", [](Core& c) { return c.removeEndpoint("A"); }},
        {"quiet period", [t](Core& c) { return c.tick(t + seconds).release; }, true},
        {"displays changed",
         [](Core& c) {
             return c.setDisplays(1920, 0, 2560, 1440, tablet_mapping::MapRect{0, 0, 4480, 1440});
         }},
        {"USB controller takes over",
         [later](Core& c) -> std::optional<Core::Release> {
             // B opens its session with a packet that leaves proximity, so the session itself
             // holds nothing and the checks below see just what A let go.
             const Result taken = c.handle(pen(1, Kind::exitProximity), "B", later);
             const auto* penResult = taken.as<Result::Pen>();
             if (penResult == nullptr || !penResult->newSession) {
                 // The ASSERT macros cannot be used in a lambda that returns a value, so the
                 // failure is recorded by hand.
                 ADD_FAILURE() << taken.describe();
                 return std::nullopt;
             }
             EXPECT_EQ(penResult->newSession->replacing, "A");
             return penResult->newSession->release;
         }},
    };
    for (const Path& path : paths) {
        RecordingSink sink;
        Core core = makeCore(sink);
        holdEverything(core, sink, t);
        const std::int64_t postedBefore = core.stats().posted;
        const std::optional<Core::Release> release = path.end(core);
        ASSERT_TRUE(release) << path.name;
        EXPECT_EQ(release->posted, (std::vector<ProbeAction>{up, proximityExit})) << path.name;
        EXPECT_EQ(release->keys.posted.size(), 2u) << path.name;
        EXPECT_EQ(release->releasedInput().modifiers, KeyModifiers::shift) << path.name;
        EXPECT_TRUE(release->failures.empty() && release->keys.failures.empty()) << path.name;
        EXPECT_EQ(stillHeld(sink), std::vector<std::string>{}) << path.name;
        EXPECT_FALSE(core.holdsSomething()) << path.name;
        EXPECT_FALSE(core.keysOwner()) << path.name;
        EXPECT_EQ(release->scrollEvents, path.scrollEndedApart ? 0 : 1) << path.name;
        // Every released event is counted once, the scroll end included.
        EXPECT_EQ(core.stats().posted - postedBefore, release->eventCount() + (path.scrollEndedApart ? 1 : 0))
            << path.name;
    }
}

TEST_F(SpikeReceiverCoreTest, ASilentControllerIsEvictedAndItsButtonLifted) {
    admit("A");
    takeControl("A", 1, start);
    send("A", pen(2, Kind::contact), start + 8 * ms);
    // Exactly 5 s after the last packet is already enough to evict. The 350 ms quiet limit
    // differs: there the release comes only once it is exceeded.
    const Core::Tick tick = core.tick(start + 8 * ms + 5 * seconds);
    EXPECT_EQ(tick.evicted, std::vector<std::string>{"A"});
    ASSERT_TRUE(tick.release);
    EXPECT_EQ(tick.release->posted, (std::vector<ProbeAction>{up, proximityExit}));
    EXPECT_FALSE(core.arbiter().active());
    EXPECT_EQ(stillHeld(sink), std::vector<std::string>{});
}

TEST_F(SpikeReceiverCoreTest, AStepWithNothingHeldAndNobodyIdleDoesNothing) {
    admit("A");
    admit("B", SpikeLinkRoute::usb);
    EXPECT_EQ(core.tick(start + seconds), (Core::Tick{{}, std::nullopt}));
    // USB endpoints are never evicted for silence.
    EXPECT_EQ(core.tick(start + 60 * seconds), (Core::Tick{{"A"}, std::nullopt}));
    EXPECT_TRUE(sink.posted().empty());
}

// Eviction through the time step treats texts as removal does: they vanish without a record,
// because the endpoint that would be told is gone.
TEST_F(SpikeReceiverCoreTest, AnEvictedTypingOwnerLosesItsTextsWithoutARecord) {
    admit("A");
    ASSERT_NE(send("A", typeText(9, "draft"), start).as<Result::TypeText>(), nullptr);
    EXPECT_EQ(core.tick(start + 5 * seconds).evicted, std::vector<std::string>{"A"});
    EXPECT_FALSE(core.typer().isBusy());
    EXPECT_FALSE(core.typingOwner());
    EXPECT_FALSE(core.takeTypingInterruption());
    EXPECT_EQ(core.stats().textsInterrupted, 0);
}

// An empty release does not mean that nothing happened. Queued texts are no held input, so they
// show up only as an interruption, which is handed out once.
TEST_F(SpikeReceiverCoreTest, ReleaseAllWithNothingHeldStillInterruptsTyping) {
    admit("A");
    ASSERT_NE(send("A", typeText(2, "note"), start).as<Result::TypeText>(), nullptr);
    EXPECT_EQ(core.releaseAll(), Core::Release{});
    EXPECT_EQ(core.takeTypingInterruption(), (Core::TypingInterruption{"A", {2}}));
    EXPECT_EQ(core.stats().textsInterrupted, 1);
    EXPECT_FALSE(core.takeTypingInterruption());
}

TEST_F(SpikeReceiverCoreTest, QuietPenAndKeysAreReleasedAfter350Milliseconds) {
    admit("A");
    takeControl("A", 1, start);
    // At exactly 350 ms the pen is still left alone; one millisecond later it is released.
    EXPECT_EQ(core.tick(start + 350 * ms).release, std::nullopt);
    const Core::Tick penQuiet = core.tick(start + 351 * ms);
    ASSERT_TRUE(penQuiet.release);
    EXPECT_EQ(penQuiet.release->posted, std::vector<ProbeAction>{proximityExit});
    EXPECT_TRUE(penQuiet.release->keys.posted.empty());

    // Keys go after the same quiet even when the pen has nothing to let go.
    const base::Instant t = start + seconds;
    ASSERT_NE(
        send("A", command(SpikeCommand::holdModifiers(KeyModifiers::option, true)), t).as<Result::Key>(),
        nullptr);
    EXPECT_EQ(core.tick(t + 350 * ms).release, std::nullopt);
    const Core::Tick keysQuiet = core.tick(t + 351 * ms);
    ASSERT_TRUE(keysQuiet.release);
    EXPECT_TRUE(keysQuiet.release->posted.empty());
    EXPECT_EQ(keysQuiet.release->keys.posted.size(), 1u);
    EXPECT_FALSE(core.keysOwner());
    EXPECT_EQ(stillHeld(sink), std::vector<std::string>{});
}

}  // namespace
}  // namespace duroro_daved_core::receiver_core_tests
