/*
 * Checks which evdev events the uinput sink writes by giving it pipes in place of devices and
 * reading the other ends. Each test builds the pipes first, hands their write ends to the sink's
 * backend, posts input and then drains a pipe to compare type, code and value. One test changes
 * the display area under a running sink, the other makes a write fail. In both, what went down on
 * a device has to be let go there.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>

#include <array>
#include <vector>

#include "DuroroDavedCG/LinuxEventSinks.h"

namespace duroro_daved_cg {
namespace {

using duroro_daved_core::PenPointer;
using duroro_daved_core::PenSample;
using duroro_daved_core::ProbeAction;
using duroro_daved_core::ProbeEvent;
using duroro_daved_core::ProbeEventEncoder;
using duroro_daved_core::SinkResult;
using duroro_daved_core::SyntheticInput;
using platform::files::UniqueFd;
using platform::input::EvdevEvent;
using platform::input::InputError;
using platform::input::UinputBackend;
using platform::input::UinputDevice;

// Three pipes standing in for the pen, keyboard and mouse devices.
struct Devices {
    // Indexed by UinputDevice. These stay here after backend() has run, so the pipes keep a reader
    // while the sink writes.
    std::array<UniqueFd, 3> readEnds;
    std::array<UniqueFd, 3> writeEnds;

    Devices() {
        for (std::size_t i = 0; i < 3; ++i) {
            int fds[2];
            // Non-blocking on both ends: written() stops at an empty pipe rather than waiting, and
            // a write that finds no room fails at once.
            EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
            readEnds[i].reset(fds[0]);
            writeEnds[i].reset(fds[1]);
        }
    }
    // Moves the write ends out, so it can serve only one backend per Devices; a descriptor number
    // needed later has to be fetched before this call.
    UinputBackend backend(platform::input::PointerArea area) {
        return UinputBackend::overDescriptors(area, std::move(writeEnds));
    }

    // The events written to a device so far.
    std::vector<EvdevEvent> written(UinputDevice device) {
        // Reading consumes the records, so each call returns only what came since the last one.
        // Time stamps are left out, as they would differ from run to run.
        std::vector<EvdevEvent> events;
        input_event record{};
        while (read(readEnds[static_cast<std::size_t>(device)].get(), &record, sizeof record) ==
               sizeof record) {
            events.push_back(EvdevEvent{record.type, record.code, record.value});
        }
        return events;
    }
};

PenSample at(double x, double y) {
    return PenSample{{x, y}, {0, 0}, 0.5, {0, 0}, 0};
}

TEST(UinputEventSink, FollowsTheDisplaysAfterLettingGoOfWhatTheOldDevicesHeld) {
    Devices first;
    Devices second;
    // The callback given to follow() captures this by reference, so assigning to it is how the
    // test changes the displays the sink sees.
    tablet_mapping::MapRect displays{0, 0, 1920, 1080};
    std::vector<tablet_mapping::MapRect> made;
    UinputEventSink sink(ProbeEventEncoder{}, LinuxOutputSettings{}, displays, first.backend({1920, 1080}),
                         std::nullopt);
    sink.follow(UinputEventSink::DisplayFollowing{
        [&] { return std::optional(displays); },
        [&](const tablet_mapping::MapRect& area) -> std::expected<UinputBackend, InputError> {
            made.push_back(area);
            return second.backend(
                {static_cast<std::int32_t>(area.width), static_cast<std::int32_t>(area.height)});
        }});

    ASSERT_EQ(sink.post(ProbeEvent{ProbeAction::proximityEnter, at(100, 100), PenPointer::pen}),
              SinkResult::posted);
    ASSERT_EQ(sink.post(ProbeEvent{ProbeAction::down, at(100, 100), PenPointer::pen}), SinkResult::posted);
    ASSERT_EQ(sink.postInput(SyntheticInput::key(0, true, 0)), SinkResult::posted);
    EXPECT_TRUE(made.empty());  // the same displays: the same devices
    // Drained and thrown away, so that the later reads of these pipes see only the releases.
    first.written(UinputDevice::pen);
    first.written(UinputDevice::keyboard);

    // A second display to the left: the next stroke finds the new area.
    displays = {-1280, 0, 3200, 1080};
    // The new width is 1280 + 1920 = 3200. This entry makes the sink ask for the displays again,
    // get new devices through the second callback and let go of what is held on the old ones.
    ASSERT_EQ(sink.post(ProbeEvent{ProbeAction::proximityEnter, at(-1280, 0), PenPointer::pen}),
              SinkResult::posted);
    EXPECT_EQ(made, std::vector<tablet_mapping::MapRect>{displays});
    EXPECT_EQ(sink.area(), displays);
    // The pen tool and the touch were down; the side buttons never went down.
    std::vector<EvdevEvent> released = first.written(UinputDevice::pen);
    EXPECT_EQ(released, (std::vector<EvdevEvent>{
                            {EV_KEY, BTN_TOOL_PEN, 0}, {EV_KEY, BTN_TOUCH, 0}, {EV_SYN, SYN_REPORT, 0}}));
    EXPECT_EQ(first.written(UinputDevice::keyboard),
              (std::vector<EvdevEvent>{{EV_KEY, KEY_A, 0}, {EV_SYN, SYN_REPORT, 0}}));
    // The new devices place (-1280, 0) at their first pixel.
    std::vector<EvdevEvent> entered = second.written(UinputDevice::pen);
    ASSERT_GE(entered.size(), 2U);
    EXPECT_EQ(entered[0], (EvdevEvent{EV_ABS, ABS_X, 0}));
    EXPECT_EQ(entered[1], (EvdevEvent{EV_ABS, ABS_Y, 0}));

    // Devices that cannot be made leave the old ones in place.
    displays = {0, 0, 800, 600};
    sink.follow(UinputEventSink::DisplayFollowing{
        [&] { return std::optional(displays); },
        [](const tablet_mapping::MapRect&) -> std::expected<UinputBackend, InputError> {
            return std::unexpected(InputError::deviceUnavailable("gone"));
        }});
    ASSERT_EQ(sink.post(ProbeEvent{ProbeAction::proximityEnter, at(10, 10), PenPointer::pen}),
              SinkResult::posted);
    // The 800 by 600 area is not taken over, since area() has to go on matching the devices in
    // use.
    EXPECT_EQ(sink.area(), (tablet_mapping::MapRect{-1280, 0, 3200, 1080}));
    // This pipe was emptied above, so what it holds now comes from the entry just posted.
    EXPECT_FALSE(second.written(UinputDevice::pen).empty());
}

// A pen report the device does not take fails the call and lets go of what it pressed: the
// pen pipe has room for a release but not for the report of a touch.
TEST(UinputEventSink, APenReportThatCannotBeWrittenLetsGoOfTheTouch) {
    Devices devices;
    int pen = devices.writeEnds[static_cast<std::size_t>(UinputDevice::pen)].get();
    const int capacity = fcntl(pen, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    // Four records of room: the release takes two, BTN_TOUCH and SYN_REPORT. A non-blocking pipe
    // takes a write of up to PIPE_BUF bytes whole or not at all, so a longer report written in one
    // go leaves no part behind.
    constexpr std::size_t room = 4 * sizeof(input_event);
    std::vector<char> filler(static_cast<std::size_t>(capacity) - room, 0);
    ASSERT_EQ(write(pen, filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
    UinputEventSink sink(ProbeEventEncoder{}, LinuxOutputSettings{}, {0, 0, 1920, 1080},
                         devices.backend({1920, 1080}), std::nullopt);

    auto down = sink.post(ProbeEvent{ProbeAction::down, at(100, 100), PenPointer::pen});
    ASSERT_FALSE(down.has_value());
    EXPECT_TRUE(std::holds_alternative<duroro_daved_core::SinkError::PostingFailed>(down.error().value()));
    // The filler has to come out first and in its exact size. With 24-byte records and a
    // 65536-byte pipe it is 65440 bytes, not a whole number of records, so written() would read
    // the release out of step.
    std::vector<char> drained(filler.size());
    ASSERT_EQ(read(devices.readEnds[static_cast<std::size_t>(UinputDevice::pen)].get(), drained.data(),
                   drained.size()),
              static_cast<ssize_t>(drained.size()));
    EXPECT_EQ(devices.written(UinputDevice::pen),
              (std::vector<EvdevEvent>{{EV_KEY, BTN_TOUCH, 0}, {EV_SYN, SYN_REPORT, 0}}));
}

}  // namespace
}  // namespace duroro_daved_cg
