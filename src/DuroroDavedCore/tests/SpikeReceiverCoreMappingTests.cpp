/*
 * Checks how a tablet's mapping configuration becomes the area that its pen and pointer act on. A
 * configuration is stored per endpoint, applied when that endpoint is or becomes the controller,
 * and answered with the size of the target area. The pen's own mapper can lag behind the latest
 * settings, because a change waits while the pen touches. A display target set on the core
 * overrides the configuration without erasing it. Changes to the display layout rebuild the pen
 * only where they affect the placement in use.
 */
#include "SpikeReceiverCoreTests.h"

namespace duroro_daved_core::receiver_core_tests {
namespace {

using enum ProbeAction;
using link_framing::MappingConfig;
using link_framing::MappingTarget;
using tablet_mapping::MapArea;
using tablet_mapping::MapDisplays;
using tablet_mapping::MappingMode;
using tablet_mapping::MappingPlacement;
using tablet_mapping::MapRect;
using tablet_mapping::MapSize;
using Phase = link_framing::ScrollGesture::Phase;

const MappingPlacement leftHalf{MapArea::leftHalf, MapDisplays::main, false, false};
const MappingPlacement allCentre{MapArea::centreHalf, MapDisplays::all, true, true};

// The reply carries only a size, which the tablet's surface is mapped onto; the same value can be
// read from the core afterwards.
TEST_F(SpikeReceiverCoreTest, TheReplyTellsTheSizeTheSurfaceMapsOnto) {
    struct Case {
        const char* name;
        MappingMode mode;
        std::optional<MappingPlacement> placement;
        std::optional<MapRect> allDisplays;
        MapSize target;
    };
    // The left half of 1920 x 1080 is 960 x 1080. The centre half shrinks both sides, so all
    // displays at 3200 x 1080 give 1600 x 540; that rectangle starts at -1280 because a display
    // lies left of the main one. Mouse mode answers with the whole main display even when a
    // placement is sent.
    const Case cases[] = {
        {"whole main display", MappingMode::screen, std::nullopt, std::nullopt, {1920, 1080}},
        {"left half", MappingMode::screen, leftHalf, std::nullopt, {960, 1080}},
        {"centre of all displays",
         MappingMode::screen,
         allCentre,
         MapRect{-1280, 0, 3200, 1080},
         {1600, 540}},
        {"mouse mode ignores the area", MappingMode::mouse, leftHalf, std::nullopt, {1920, 1080}},
    };
    base::Instant t = start;
    for (const Case& c : cases) {
        RecordingSink rigSink;
        Core rig = makeCore(rigSink);
        rig.setDisplays(0, 0, 1920, 1080, c.allDisplays);
        rig.admit("A", t, SpikeLinkRoute::usb);
        const Result result = rig.handle(mapping(c.mode, 1000, 700, c.placement), "A", t += seconds);
        const auto* mapped = result.as<Result::Mapping>();
        ASSERT_NE(mapped, nullptr) << c.name << ": " << result.describe();
        EXPECT_EQ(mapped->reply, MappingTarget::make(c.mode, false, c.target)) << c.name;
        EXPECT_EQ(rig.mappingTarget(), mapped->reply) << c.name;
        // A configuration without a placement falls back to the default when the endpoint has sent
        // none before.
        EXPECT_EQ(rig.placementValue(), c.placement.value_or(MappingPlacement::defaultValue)) << c.name;
        EXPECT_EQ(rig.stats().mappingReplies, 1) << c.name;
    }
}

// The refusal applies to the moment, not to the content: B's configuration is kept and takes
// effect when B gains control, so B need not send it again.
TEST_F(SpikeReceiverCoreTest, AConfigurationFromANonControllerWaitsForItsSession) {
    admit("A");
    admit("B");
    takeControl("A", 1, start);
    const Bytes mouse = mapping(MappingMode::mouse, 1000, 700);
    EXPECT_EQ(send("B", mouse, start + 10 * ms), Result::ignored(Reason::mappingNotFromController));
    EXPECT_EQ(send("X", mouse, start + 10 * ms), Result::ignored(Reason::untracked));
    // Only B's packet is counted as a refused mapping; X fails the tracking test first.
    EXPECT_EQ(core.stats().mappingsRefused, 1);
    EXPECT_TRUE(core.mappings().contains("B"));
    EXPECT_EQ(core.latestMappingSettings().mode, MappingMode::screen);

    // A has been silent for 2 s, so B's pen packet takes control and brings the stored mouse mode
    // with it.
    const Result taken = send("B", pen(1, Kind::hover), start + 2 * seconds);
    ASSERT_NE(taken.as<Result::Pen>(), nullptr) << taken.describe();
    EXPECT_EQ(core.latestMappingSettings().mode, MappingMode::mouse);
    EXPECT_EQ(core.appliedConfig(), MappingConfig::decode(mouse));
}

// The spacing limits replies only. Skipping the configuration as well would leave the core on the
// old surface size while the tablet already uses the new one.
TEST_F(SpikeReceiverCoreTest, RepliesAreSpacedButEveryConfigurationApplies) {
    admit("A");
    const Result first = send("A", mapping(MappingMode::screen, 1000, 700, leftHalf), start);
    ASSERT_NE(first.as<Result::Mapping>(), nullptr);
    EXPECT_TRUE(first.as<Result::Mapping>()->reply);

    // No placement: the one sent before is kept.
    const Result second = send("A", mapping(MappingMode::screen, 800, 600), start + 100 * ms);
    const auto* mapped = second.as<Result::Mapping>();
    ASSERT_NE(mapped, nullptr);
    EXPECT_FALSE(mapped->reply);
    // The result carries the merged configuration, with the new size and the earlier placement,
    // and the stored and the applied one match it.
    EXPECT_EQ(mapped->config.placement(), leftHalf);
    EXPECT_EQ(core.mappings().at("A").placement(), leftHalf);
    EXPECT_EQ(core.appliedConfig(), mapped->config);
    EXPECT_EQ(core.latestMappingSettings().surface, (MapSize{800, 600}));
    EXPECT_EQ(core.stats().mappings, 2);
    EXPECT_EQ(core.stats().mappingReplies, 1);
}

// Switching the mapping in mid-stroke would make the line jump, so the pen keeps the old mapper
// until the lift. The reply says that the change is pending.
TEST_F(SpikeReceiverCoreTest, ANewConfigurationWaitsWhileThePenTouches) {
    admit("A");
    takeControl("A", 1, start);
    send("A", pen(2, Kind::contact), start + 8 * ms);
    ASSERT_EQ(core.pen().translator().phase, PenPhase::contact);
    const Result result = send("A", mapping(MappingMode::mouse, 1000, 700), start + 20 * ms);
    const auto* mapped = result.as<Result::Mapping>();
    ASSERT_NE(mapped, nullptr);
    ASSERT_TRUE(mapped->reply);
    EXPECT_TRUE(mapped->reply->pending());
    // Two values differ for now: the mapper in use is still on screen mode, while the latest
    // settings already hold mouse mode.
    EXPECT_EQ(core.pen().mapper().settings().mode, MappingMode::screen);
    EXPECT_EQ(core.latestMappingSettings().mode, MappingMode::mouse);

    send("A", pen(3, Kind::lift), start + 30 * ms);
    EXPECT_EQ(core.pen().mapper().settings().mode, MappingMode::mouse);
    EXPECT_FALSE(core.pen().mapper().pending());
}

// While a target rectangle is set, the core reports screen mode onto that rectangle whatever the
// controller configured. Clearing it brings back the mouse mode sent earlier.
TEST_F(SpikeReceiverCoreTest, TheDisplayTargetOverridesTheMappingUntilCleared) {
    admit("A");
    sink.setPointerLocation(ScreenPoint{300, 300});
    send("A", mapping(MappingMode::mouse, 1000, 700), start);
    ASSERT_NE(send("A", scroll(Phase::began, 1), start + seconds).as<Result::Scroll>(), nullptr);

    const MapRect window{100, 100, 800, 600};
    EXPECT_TRUE(core.setDisplayTarget(window));
    // The gesture began under the old mapping, so it is closed with an ended event and not left
    // open across the change.
    EXPECT_FALSE(core.scroll().isActive());
    EXPECT_EQ(wheels(sink).back().phase, ScrollPhase::ended);
    EXPECT_EQ(core.mappingTarget(), MappingTarget::make(MappingMode::screen, false, MapSize{800, 600}));

    const std::size_t posted = sink.posted().size();
    // Setting the same rectangle again returns false and posts nothing, so callers may repeat it
    // without disturbing input.
    EXPECT_FALSE(core.setDisplayTarget(window));
    EXPECT_EQ(sink.posted().size(), posted);

    EXPECT_TRUE(core.setDisplayTarget(std::nullopt));
    EXPECT_EQ(core.latestMappingSettings().mode, MappingMode::mouse);
    EXPECT_EQ(stillHeld(sink), std::vector<std::string>{});
}

TEST_F(SpikeReceiverCoreTest, OnlyALayoutChangeThatMattersRebuildsThePen) {
    admit("A");
    takeControl("A", 1, start);
    EXPECT_EQ(core.setDisplays(0, 0, 1920, 1080, std::nullopt), std::nullopt);
    // The main-display placement does not use the rectangle of all displays.
    EXPECT_EQ(core.setDisplays(0, 0, 1920, 1080, MapRect{0, 0, 3840, 1080}), std::nullopt);
    // The new rectangle is remembered although nothing was rebuilt, so that a later placement over
    // all displays can use it.
    EXPECT_EQ(core.allDisplays(), (MapRect{0, 0, 3840, 1080}));
    EXPECT_EQ(core.pen().translator().phase, PenPhase::hovering);

    // Moving the main display does matter. The pen is rebuilt from a fresh translator, so its
    // proximity must be ended first or it would stay open for good.
    const std::optional<Core::Release> release = core.setDisplays(1920, 0, 1920, 1080, std::nullopt);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->posted, std::vector<ProbeAction>{proximityExit});
    EXPECT_EQ(core.pen().display(), (DisplayRect{1920, 0, 1920, 1080}));
    EXPECT_EQ(core.pen().translator(), SpikeTranslator{});
    EXPECT_EQ(stillHeld(sink), std::vector<std::string>{});

    // The next packet lands on the moved display.
    send("A", pen(2, Kind::hover, 0.5f, 0.5f), start + 10 * ms);
    // The centre of the moved display is 1920 + 0.5 x 1920 = 2880 across and 0.5 x 1080 = 540
    // down.
    EXPECT_EQ(sink.events().back().sample.location, (ScreenPoint{2880, 540}));
}

}  // namespace
}  // namespace duroro_daved_core::receiver_core_tests
