/*
 * Checks how the core treats its endpoints from admission through control and a change of path to
 * eviction or removal, and what switching input off does. The tests feed a core packets at
 * explicit instants, then compare the returned release, the core's own state and what the
 * recording sink still shows as held. An endpoint that goes must take its held input, queued texts
 * and registrations with it. The admission release and the typing interruption are handed out
 * once, so reading them is itself a step in the sequence.
 */
#include "SpikeReceiverCoreTests.h"

namespace duroro_daved_core::receiver_core_tests {
namespace {

using enum ProbeAction;
using tablet_protocol::KeyModifiers;

// Of the five identifiers, the one with spaces, the empty one and the one with an empty part
// between dots are dropped without failing construction, which leaves two.
TEST_F(SpikeReceiverCoreTest, ConstructionKeepsOnlyValidBundleIDsAndStartsOpen) {
    RecordingSink other;
    const Core built(other, SpikeReceiverLimits{}, 0, 0, 1920, 1080,
                     {"com.example.Paint", "not an id", "", "com..bad", "org.example.Notes"});
    EXPECT_EQ(built.allowedApps(), (std::set<std::string>{"com.example.Paint", "org.example.Notes"}));
    EXPECT_TRUE(built.inputEnabled());
    EXPECT_EQ(built.allowedChords(), KeyChord::defaultAllowed());
    EXPECT_EQ(built.frontApp(), link_framing::FrontApp::none());
    EXPECT_EQ(built.pen().display(), (DisplayRect{0, 0, 1920, 1080}));
    EXPECT_EQ(built.stats(), Core::Stats{});
    EXPECT_FALSE(built.holdsSomething());
}

// The pen is down when its endpoint goes, so two events are owed, in this order: the button comes
// up first, then the pen leaves proximity. Without them the system would be left with a pressed
// button that no endpoint can lift.
TEST_F(SpikeReceiverCoreTest, RemovingTheControllerMidStrokeLiftsTheButton) {
    admit("A");
    takeControl("A", 1, start);
    send("A", pen(2, Kind::contact), start + 8 * ms);
    const std::optional<Core::Release> release = core.removeEndpoint("A");
    ASSERT_TRUE(release);
    EXPECT_EQ(release->posted, (std::vector<ProbeAction>{up, proximityExit}));
    EXPECT_TRUE(release->keys.posted.empty());
    EXPECT_FALSE(core.arbiter().active());
    EXPECT_EQ(stillHeld(sink), std::vector<std::string>{});
}

// Keys have an owner of their own, apart from pen control. B owns Shift without ever having sent a
// pen packet, so its removal yields a release whose pen part is empty and whose key part has one
// event.
TEST_F(SpikeReceiverCoreTest, RemovingANonControllerThatHoldsKeysReleasesOnlyTheKeys) {
    admit("A");
    admit("B");
    ASSERT_NE(
        send("B", command(SpikeCommand::holdModifiers(KeyModifiers::shift, true)), start).as<Result::Key>(),
        nullptr);
    ASSERT_EQ(core.keysOwner(), "B");
    const std::optional<Core::Release> release = core.removeEndpoint("B");
    ASSERT_TRUE(release);
    EXPECT_TRUE(release->posted.empty());
    EXPECT_EQ(release->keys.posted.size(), 1u);
    EXPECT_FALSE(core.keysOwner());
    EXPECT_EQ(stillHeld(sink), std::vector<std::string>{});

    // A is tracked but holds nothing, and that gives no release at all rather than an empty one.
    EXPECT_EQ(core.removeEndpoint("A"), std::nullopt);
}

// Removal drops the queued text silently: no release, no interruption to collect and no count.
// Switching input off differs, since it records which endpoint lost which texts.
TEST_F(SpikeReceiverCoreTest, RemovingTheTypingOwnerDropsItsTextsWithoutARecord) {
    admit("A");
    const Result typed = send("A", typeText(7, "hello"), start);
    ASSERT_NE(typed.as<Result::TypeText>(), nullptr) << typed.describe();
    ASSERT_TRUE(core.typer().isBusy());
    EXPECT_EQ(core.removeEndpoint("A"), std::nullopt);
    EXPECT_FALSE(core.typer().isBusy());
    EXPECT_FALSE(core.typingOwner());
    EXPECT_FALSE(core.takeTypingInterruption());
    EXPECT_EQ(core.stats().textsInterrupted, 0);
}

// Four endpoints fill the table, so a fifth pushes out the one silent for longest. B gets an entry
// in each per-endpoint collection first, so that a collection the eviction forgets to clear shows
// up here.
TEST_F(SpikeReceiverCoreTest, AnAdmissionThatEvictsForgetsEverythingAboutTheEvicted) {
    for (const char* name : {"A", "B", "C", "D"}) {
        admit(name);
    }
    // B is heard from first, so it is the longest silent when E arrives.
    const base::Instant t = start + seconds;
    send("B", peerInfo(0), t);
    send("B", mapping(tablet_mapping::MappingMode::mouse, 1000, 700), t);
    send("B", link_framing::FrontAppWatch{true}.encode(), t);
    send("B", link_framing::MacAwayWatch{}.encode(), t);
    ASSERT_NE(send("B", typeText(3, "abc"), t).as<Result::TypeText>(), nullptr);
    // These packets come 1 ms after B's last one, which makes B the longest silent.
    for (const char* name : {"A", "C", "D"}) {
        send(name, peerInfo(0), t + ms);
    }
    EXPECT_EQ(core.admit("E", t + 2 * ms, SpikeLinkRoute::wifi), Core::Admission::admitted("B"));
    EXPECT_FALSE(core.peers().contains("B"));
    EXPECT_FALSE(core.mappings().contains("B"));
    EXPECT_FALSE(core.frontAppWatchers().contains("B"));
    EXPECT_FALSE(core.awayWatchers().contains("B"));
    EXPECT_FALSE(core.typer().isBusy());
    EXPECT_FALSE(core.typingOwner());
    EXPECT_FALSE(core.takeTypingInterruption());
    // A, C and D remain; E is admitted but has sent no peer info yet, so it has no entry.
    EXPECT_EQ(core.peers().size(), 3u);
}

TEST_F(SpikeReceiverCoreTest, AnAdmissionThatEvictsTheKeysOwnerReleasesItsKeysAtOnce) {
    for (const char* name : {"A", "B", "C", "D"}) {
        admit(name);
    }
    const base::Instant t = start + seconds;
    // With no controller, B holds Shift; then it is the longest silent when E arrives.
    ASSERT_NE(send("B", command(SpikeCommand::holdModifiers(KeyModifiers::shift, true)), t + 2 * ms)
                  .as<Result::Key>(),
              nullptr);
    for (const char* name : {"A", "C", "D"}) {
        send(name, peerInfo(0), t + 3 * ms);
    }
    const std::int64_t postedBefore = core.stats().posted;
    // Nothing is waiting before the eviction, so the release read further down can only come from
    // admitting E.
    EXPECT_EQ(core.takeAdmissionRelease(), std::nullopt);

    EXPECT_EQ(core.admit("E", t + 4 * ms, SpikeLinkRoute::wifi), Core::Admission::admitted("B"));
    EXPECT_EQ(stillHeld(sink), std::vector<std::string>{});
    EXPECT_FALSE(core.keysOwner());
    // The admission result names just the evicted endpoint. What was let go for it is collected
    // separately, and a second call finds nothing.
    const std::optional<Core::Release> release = core.takeAdmissionRelease();
    ASSERT_TRUE(release);
    EXPECT_TRUE(release->posted.empty());
    ASSERT_EQ(release->keys.posted.size(), 1u);
    const auto* lifted = std::get_if<SyntheticInput::Modifier>(&release->keys.posted[0].value());
    ASSERT_NE(lifted, nullptr);
    EXPECT_EQ(lifted->key, ModifierKey::shift);
    EXPECT_FALSE(lifted->down);
    EXPECT_EQ(core.stats().posted, postedBefore + 1);
    EXPECT_EQ(core.takeAdmissionRelease(), std::nullopt);

    // Evicting an endpoint that holds nothing releases nothing.
    EXPECT_EQ(core.admit("F", t + 5 * ms, SpikeLinkRoute::wifi), Core::Admission::admitted("A"));
    EXPECT_EQ(core.takeAdmissionRelease(), std::nullopt);
}

TEST_F(SpikeReceiverCoreTest, ControllerPeerFollowsTheActiveController) {
    admit("A");
    send("A", peerInfo(0, "Desk iPad"), start);
    // Peer info alone does not make A the controller; that takes a pen packet.
    EXPECT_FALSE(core.controllerPeer());
    takeControl("A", 1, start + ms);
    ASSERT_TRUE(core.controllerPeer());
    EXPECT_EQ(core.controllerPeer()->label, "Desk iPad");
    core.removeEndpoint("A");
    EXPECT_FALSE(core.controllerPeer());
}

// A move hands the session over without releasing anything, so it must be refused unless the
// target is tracked and different, the source is in control, the packet is newer and the pen is
// off the surface. Each refused row breaks one of these conditions.
TEST_F(SpikeReceiverCoreTest, MoveEndpointPassesControlOnlyWhenEveryTestHolds) {
    struct Case {
        const char* name;
        bool touching;
        const char* from;
        const char* to;
        std::uint32_t sequence;
        bool moved;
    };
    // Sequence numbers are compared with wrap-around. From 10 to 10 + 0x80000001 the step is 2^31
    // + 1, which read as a signed 32-bit number is negative, so that packet counts as older
    // although its plain value is larger. The touching row uses 12 because the contact packet has
    // already raised the last sequence to 11.
    const Case cases[] = {
        {"newer packet", false, "A", "B", 11, true},
        {"same sequence", false, "A", "B", 10, false},
        {"half the range behind", false, "A", "B", 10u + 0x8000'0001u, false},
        {"to itself", false, "A", "A", 11, false},
        {"untracked target", false, "A", "C", 11, false},
        {"not the controller", false, "B", "A", 11, false},
        {"pen touching", true, "A", "B", 12, false},
    };
    for (const Case& c : cases) {
        RecordingSink rigSink;
        Core rig = makeCore(rigSink);
        rig.admit("A", start, SpikeLinkRoute::wifi);
        rig.admit("B", start, SpikeLinkRoute::usb);
        rig.handle(pen(10, Kind::hover), "A", start);
        if (c.touching) {
            rig.handle(pen(11, Kind::contact), "A", start + ms);
        }
        EXPECT_EQ(rig.moveEndpoint(c.from, c.to, c.sequence), c.moved) << c.name;
        // A successful move leaves no active controller: B is not installed at once but has to
        // claim the free place with its next packet.
        EXPECT_EQ(rig.arbiter().active().has_value(), !c.moved) << c.name;
        if (c.moved) {
            // The next packet of the new path begins a session of its own; nothing was released.
            EXPECT_EQ(rigSink.events().size(), 2u);
            // Sequence 1 is accepted although A had reached 10, because the new session starts its
            // own numbering. It replaces nobody, since the move already cleared the controller.
            const Result next = rig.handle(pen(1, Kind::hover), "B", start + 2 * ms);
            const auto* penResult = next.as<Result::Pen>();
            ASSERT_NE(penResult, nullptr) << next.describe();
            ASSERT_TRUE(penResult->newSession);
            EXPECT_FALSE(penResult->newSession->replacing);
            EXPECT_EQ(rig.stats().sessions, 2);
        }
    }
}

TEST_F(SpikeReceiverCoreTest, TurningInputOffReleasesOnceAndRefusesPenInput) {
    admit("A");
    takeControl("A", 1, start);
    ASSERT_NE(send("A", typeText(4, "queued"), start + ms).as<Result::TypeText>(), nullptr);

    const std::optional<Core::Release> first = core.setInputEnabled(false);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->posted, std::vector<ProbeAction>{proximityExit});
    // The interruption names the endpoint and the ids of the texts lost, here the single text 4,
    // so that the sender can be told.
    EXPECT_EQ(core.takeTypingInterruption(), (Core::TypingInterruption{"A", {4}}));
    EXPECT_EQ(core.setInputEnabled(false), std::nullopt);
    EXPECT_EQ(stillHeld(sink), std::vector<std::string>{});

    const std::size_t postedBefore = sink.posted().size();
    EXPECT_EQ(send("A", pen(2, Kind::contact), start + 2 * ms), Result::ignored(Reason::inputPaused));
    // Tracking is checked before the input switch: X is reported as untracked although input is
    // off, and the paused count stays at 1.
    EXPECT_EQ(send("X", pen(2, Kind::contact), start + 2 * ms), Result::ignored(Reason::untracked));
    EXPECT_EQ(sink.posted().size(), postedBefore);
    EXPECT_EQ(core.stats().ignoredPaused, 1);

    EXPECT_EQ(core.setInputEnabled(true), std::nullopt);
    // Switching input on again posts nothing by itself; the pen comes back with A's next packet.
    EXPECT_NE(send("A", pen(3, Kind::hover), start + 3 * ms).as<Result::Pen>(), nullptr);
}

}  // namespace
}  // namespace duroro_daved_core::receiver_core_tests
