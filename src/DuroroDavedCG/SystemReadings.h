#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "DuroroDavedCG/LinuxKeyMap.h"
#include "DuroroDavedCore/OutputValues.h"
#include "DuroroDavedCore/PenModel.h"
#include "DuroroDavedCore/TabletEventSink.h"
#include "Platform/Displays/X11Displays.h"
#include "Platform/Input/InputError.h"
#include "Platform/Input/PostingAccess.h"
#include "Platform/Input/X11Connection.h"
#include "TabletMapping/MacDisplay.h"

namespace duroro_daved_cg {

// What the X server reports as held: buttons 1 and 3 and the modifiers. Holds its own
// connection; XCB lets it be read from any thread.
class X11InputState {
public:
    // nullptr takes $DISPLAY.
    static std::expected<X11InputState, platform::input::InputError> connect(const char* displayName,
                                                                             CommandKey command);

    // Nothing held when the server cannot be read.
    duroro_daved_core::HeldInput current() const;

private:
    X11InputState(platform::input::X11Connection connection, CommandKey command)
        : connection_(std::move(connection)), command_(command) {}

    platform::input::X11Connection connection_;
    CommandKey command_;
};

// Whether this process may post events: /dev/uinput writable, or XTEST on the X server.
// Only reads; never asks anyone.
struct UinputXTestPermission {
    bool uinputWritable = false;
    bool xtestAvailable = false;

    static UinputXTestPermission current(const char* uinputPath = platform::input::defaultUinputPath,
                                         const char* displayName = nullptr);
    bool allowsPosting() const { return uinputWritable || xtestAvailable; }
    bool operator==(const UinputXTestPermission&) const = default;
};

// The active displays from RandR, in X screen pixels (one point per pixel).
struct RandrMainDisplay {
    RandrMainDisplay() = delete;

    // The first DisplayChoice::maxDisplays displays, main first, in display records.
    static std::vector<tablet_mapping::MacDisplay> macDisplays(
        std::span<const platform::displays::X11Display> list);

    // Empty when the displays cannot be read. nullptr takes $DISPLAY.
    static std::vector<tablet_mapping::MacDisplay> displays(const char* displayName = nullptr);
    // The main display's bounds; displayUnavailable when there is none or it is not a
    // valid rectangle.
    static std::expected<duroro_daved_core::DisplayRect, duroro_daved_core::SinkError> bounds(
        const char* displayName = nullptr);
    // The bounding rectangle of the active displays, or none.
    static std::optional<tablet_mapping::MapRect> allDisplaysFrame(const char* displayName = nullptr);
};

// CLOCK_MONOTONIC; a sleep waits at most one second and returns after one sleep.
class MonotonicClock final : public duroro_daved_core::ProbeClock {
public:
    base::Instant now() const override;
    void sleepUntil(base::Instant instant) override;
};

}  // namespace duroro_daved_cg
