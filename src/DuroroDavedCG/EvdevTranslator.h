#pragma once

#include <array>
#include <cstdlib>
#include <expected>
#include <span>
#include <vector>

#include "DuroroDavedCG/EvdevKeyLayout.h"
#include "DuroroDavedCG/LinuxKeyMap.h"
#include "DuroroDavedCG/PostedEvent.h"
#include "DuroroDavedCG/WheelSteps.h"
#include "DuroroDavedCore/EncodedEvent.h"
#include "DuroroDavedCore/TabletEventSink.h"
#include "Platform/Input/EvdevEvent.h"
#include "TabletMapping/MapGeometry.h"

namespace duroro_daved_cg {

// The events of one device report, ending with SYN_REPORT.
struct EvdevFrame {
    platform::input::UinputDevice device = platform::input::UinputDevice::pen;
    std::vector<platform::input::EvdevEvent> events;
    bool operator==(const EvdevFrame&) const = default;
};

// The events of one pen report, held inline: at most six axes, three buttons and
// SYN_REPORT.
class PenReport {
public:
    static constexpr std::size_t capacity = 10;

    void clear() { size_ = 0; }
    // Stops the program when full, as a wrong report layout would make it.
    void push_back(platform::input::EvdevEvent event) {
        if (size_ == capacity) {
            std::abort();
        }
        events_[size_++] = event;
    }
    std::span<const platform::input::EvdevEvent> events() const { return std::span(events_).first(size_); }

private:
    std::array<platform::input::EvdevEvent, capacity> events_{};
    std::size_t size_ = 0;
};

struct EvdevTranslation {
    std::vector<EvdevFrame> frames;
    WheelRemainder remainder;
    bool operator==(const EvdevTranslation&) const = default;
};

// Turns one event into reports of the virtual pen, keyboard and mouse. Pure but for the
// layout, which may bind spare keys.
//
// Pen events (those with the tablet point subtype) go to the pen: position relative to
// the area, pressure, tilt, barrel rotation, tip and barrel buttons. Proximity selects
// the pen or the eraser tool. Plain mouse events and the secondary button go to the
// mouse, which positions absolutely in the same area. Keys go to the keyboard, on the key
// that gives the Mac key's symbol on the layout (with its level's modifier keys in the
// same report); typed text is pressed key by key when the key goes down, between two
// presses of Caps Lock when the layout says it is on. Scroll deltas become high-resolution wheel units plus
// whole notches.
//
// What evdev cannot carry is dropped: the user-data tag, the proximity identity fields,
// click state, modifier flags on key events, scroll phases and momentum.
//
// Fails with eventCreationFailed(kind) for an event that cannot be made: a location that
// is not finite, a key that has no Linux key, typed text with a character the layout
// cannot type (and, from the field-number view, what postedEvent refuses). Releases are kept
// whole: a button up or a proximity exit at a location that is not finite still lets go,
// and the up of a key without a Linux key has nothing to do.
struct EvdevTranslator {
    // The union of the displays in X screen pixels.
    tablet_mapping::MapRect area;
    CommandKey command = CommandKey::control;
    // Where keys and typed characters go; null places them by the US layout.
    EvdevKeyLayout* layout = nullptr;

    std::expected<EvdevTranslation, duroro_daved_core::SinkError> translate(const PostedEvent& event,
                                                                            WheelRemainder carried) const;
    // The same for the encoder's field-number view of the event.
    std::expected<EvdevTranslation, duroro_daved_core::SinkError> translate(
        const duroro_daved_core::EncodedEvent& event, WheelRemainder carried) const;
    // Whether event is a pen point: one pen report, which penReport makes.
    static bool isPenPoint(const PostedEvent& event);
    // The events of a pen point's one report (ending with SYN_REPORT) in place of report's
    // contents, the same as translate's one frame, without allocating.
    std::expected<void, duroro_daved_core::SinkError> penReport(const PointerEvent& point,
                                                                PenReport& report) const;
};

// Frames that let go of every key and button these frames leave pressed, one per device
// in first-use order. Sent after a write fails partway, so a call that failed leaves
// nothing of its own held on the devices.
std::vector<EvdevFrame> releasesFor(std::span<const EvdevFrame> frames);

}  // namespace duroro_daved_cg
