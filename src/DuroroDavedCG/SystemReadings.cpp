/*
 * Turns live readings from the X server, the uinput path and the monotonic clock into the core's
 * value types. displays() is the shared step behind bounds() and allDisplaysFrame(), and each call
 * queries the server again, so two calls can see different layouts. An unreadable server shows up
 * as an empty list or as nothing held, while connect() and bounds() report an error instead.
 */
#include "DuroroDavedCG/SystemReadings.h"

#include <algorithm>

#include <time.h>

#include "Platform/Executor/MonotonicClock.h"

namespace duroro_daved_cg {

using duroro_daved_core::DisplayRect;
using duroro_daved_core::HeldInput;
using duroro_daved_core::SinkError;
using tablet_mapping::DisplayChoice;
using tablet_mapping::MacDisplay;
using tablet_mapping::MapRect;

namespace {

// A deadline 5 s away makes sleepUntil() return after about 1 s, so a caller that needs the full
// wait has to call again until now() reaches it.
constexpr base::Duration longestSleep = base::Duration::seconds(1);
constexpr std::uint64_t nanosecondsPerSecond = 1'000'000'000;

// One absolute sleep on CLOCK_MONOTONIC (the clock MonotonicClock reads) until deadline;
// returns early when a signal interrupts it.
void sleepUntilMonotonic(base::Instant deadline) {
    // 2'500'000'000 ns becomes tv_sec 2 and tv_nsec 500'000'000; the modulo keeps tv_nsec below
    // one second, as clock_nanosleep requires.
    const std::uint64_t nanoseconds = deadline.nanoseconds();
    timespec until{};
    until.tv_sec = static_cast<time_t>(nanoseconds / nanosecondsPerSecond);
    until.tv_nsec = static_cast<long>(nanoseconds % nanosecondsPerSecond);
    // The absolute deadline keeps time lost between reading the clock and this call from
    // lengthening the wait.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
}

}  // namespace

std::expected<X11InputState, platform::input::InputError> X11InputState::connect(const char* displayName,
                                                                                 CommandKey command) {
    std::expected<platform::input::X11Connection, platform::input::InputError> connection =
        platform::input::X11Connection::connect(displayName);
    if (!connection) {
        return std::unexpected(connection.error());
    }
    return X11InputState(std::move(*connection), command);
}

HeldInput X11InputState::current() const {
    std::optional<platform::input::PointerReading> reading = connection_.queryPointer();
    return reading ? heldInputFromX11Mask(reading->mask, command_) : HeldInput{};
}

UinputXTestPermission UinputXTestPermission::current(const char* uinputPath, const char* displayName) {
    return UinputXTestPermission{platform::input::uinputWritable(uinputPath),
                                 platform::input::xtestPresent(displayName)};
}

// The list is cut before it is ordered, so a primary display beyond the first maxDisplays is left
// out, not moved to the front.
std::vector<MacDisplay> RandrMainDisplay::macDisplays(std::span<const platform::displays::X11Display> list) {
    // Only the first displays count, as everywhere else in the display choice.
    std::vector<platform::displays::X11Display> ordered =
        platform::displays::orderMainFirst(list.first(std::min(list.size(), DisplayChoice::maxDisplays)));
    std::vector<MacDisplay> displays;
    for (const platform::displays::X11Display& d : ordered) {
        displays.push_back(MacDisplay{d.id,
                                      MapRect{static_cast<double>(d.x), static_cast<double>(d.y),
                                              static_cast<double>(d.width), static_cast<double>(d.height)},
                                      d.primary});
    }
    return displays;
}

std::vector<MacDisplay> RandrMainDisplay::displays(const char* displayName) {
    std::expected<platform::displays::DisplayList, std::string> list =
        platform::displays::activeDisplays(displayName);
    return list ? macDisplays(list->displays) : std::vector<MacDisplay>{};
}

std::expected<DisplayRect, SinkError> RandrMainDisplay::bounds(const char* displayName) {
    std::vector<MacDisplay> list = displays(displayName);
    // The main display comes first in the list, so testing the front record is enough; a list
    // without a main display is an error, not a reason to take another one.
    if (list.empty() || !list.front().isMain) {
        return std::unexpected(SinkError::displayUnavailable());
    }
    const MapRect& frame = list.front().frame;
    std::expected<DisplayRect, duroro_daved_core::PenModelError> rect =
        DisplayRect::make(frame.x, frame.y, frame.width, frame.height);
    // The reason make() gives is dropped: callers see an invalid rectangle and an absent display
    // as the same error.
    if (!rect) {
        return std::unexpected(SinkError::displayUnavailable());
    }
    return *rect;
}

std::optional<MapRect> RandrMainDisplay::allDisplaysFrame(const char* displayName) {
    std::vector<MacDisplay> list = displays(displayName);
    return MacDisplay::unionRect(list);
}

base::Instant MonotonicClock::now() const {
    return platform::executor::MonotonicClock::read();
}

void MonotonicClock::sleepUntil(base::Instant instant) {
    const base::Instant current = now();
    // Returning here keeps the difference below positive.
    if (instant <= current) {
        return;
    }
    // At 10 s, a deadline of 10.2 s is slept to exactly, while one of 15 s is slept to 11 s.
    sleepUntilMonotonic(current + std::min(instant - current, longestSleep));
}

}  // namespace duroro_daved_cg
