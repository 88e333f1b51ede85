/*
 * Turns posted events into frames of evdev events for the virtual pen, mouse and keyboard, each
 * frame closed by SYN_REPORT. A builder made for one event picks the handler by the event's type;
 * pointer events with tablet values become pen reports, the others move or click the mouse. Keys
 * and text are placed through the translator's layout, or the US one when it has none. The wheel
 * remainder comes in with a call and goes back with the frames, so the caller has to carry it to
 * the next event. A separate function derives from a list of frames the releases that undo its
 * presses.
 */
#include "DuroroDavedCG/EvdevTranslator.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "Base/Overloaded.h"
#include "DuroroDavedCore/Rounding.h"

namespace duroro_daved_cg {

using duroro_daved_core::EncodedEvent;
using duroro_daved_core::EncodedEventKind;
using duroro_daved_core::SinkError;
using platform::input::EvdevEvent;
using platform::input::PenAxes;
using platform::input::UinputDevice;

namespace {

// Masks into the tablet's button bits: a value of 6 has both set and holds BTN_STYLUS and
// BTN_STYLUS2 together.
constexpr std::int64_t secondaryButtonBit = 2;
constexpr std::int64_t tertiaryButtonBit = 4;

EvdevEvent abs(std::uint16_t code, std::int32_t value) {
    return EvdevEvent{EV_ABS, code, value};
}
EvdevEvent key(std::uint16_t code, bool down) {
    return EvdevEvent{EV_KEY, code, down ? 1 : 0};
}
EvdevEvent rel(std::uint16_t code, std::int32_t value) {
    return EvdevEvent{EV_REL, code, value};
}

// SYN_REPORT closes the report: a reader takes the events before it as one change. Callers
// therefore pass events without it.
EvdevFrame frame(UinputDevice device, std::vector<EvdevEvent> events) {
    events.push_back(EvdevEvent{EV_SYN, SYN_REPORT, 0});
    return EvdevFrame{device, std::move(events)};
}

// value scaled into -limit ... limit (or 0 ... limit), rounded; non-finite reads as 0.
std::int32_t scaled(double value, double low, double high, std::int32_t limit) {
    double v = value;
    // This has to come before the clamp, which would let NaN through and would turn an infinity
    // into full deflection.
    if (!std::isfinite(v)) {
        v = 0;
    }
    v = std::clamp(v, low, high);
    // With a limit of 1000, 0.25 gives 250 and, in the range -1 to 1, -0.5 gives -500.
    return duroro_daved_core::roundedInt32(v * limit);
}

// Brings any angle into one turn, in tenths of a degree: -90 becomes 270 and gives 2700, 725
// becomes 5 and gives 50.
std::int32_t rotationTenths(double degrees) {
    double d = degrees;
    if (!std::isfinite(d)) {
        return 0;
    }
    // Pen samples come normalised already: fmod only for what is not.
    if (d < 0 || d >= 360.0) {
        d = std::fmod(d, 360.0);
        if (d < 0) {
            d += 360.0;
        }
    }
    std::int32_t tenths = duroro_daved_core::roundedInt32(d * 10);
    // Rounding can carry 359.97 up to 3600. A result past the axis's end becomes 0, the same
    // direction as a full turn.
    return tenths > PenAxes::rotationMax ? 0 : tenths;
}

struct Position {
    std::int32_t x;
    std::int32_t y;
};

// A place outside the area lands on its edge instead of failing. With origin 100 and extent 1920,
// the value 2500 has offset 2400 and gives 1919, the last pixel. Only non-finite input gives none.
std::optional<std::int32_t> pixel(double value, double origin, double extent) {
    double offset = value - origin;
    if (!std::isfinite(offset) || !std::isfinite(extent)) {
        return std::nullopt;
    }
    // An extent below 1 would make last negative, and std::clamp needs its upper bound not below
    // its lower one; 0 leaves a single pixel.
    double last = std::max(duroro_daved_core::flooredWhole(extent) - 1, 0.0);
    return duroro_daved_core::roundedInt32(std::clamp(offset, 0.0, last));
}

std::optional<Position> positionIn(const tablet_mapping::MapRect& area,
                                   const duroro_daved_core::ScreenPoint& location) {
    std::optional<std::int32_t> x = pixel(location.x, area.x, area.width);
    std::optional<std::int32_t> y = pixel(location.y, area.y, area.height);
    if (!x || !y) {
        return std::nullopt;
    }
    return Position{*x, *y};
}

// Keeps references to the translator and the event, so both must outlive it; translate() uses it
// as a temporary within one expression.
class Builder {
public:
    Builder(const EvdevTranslator& translator, const PostedEvent& event)
        : translator_(translator), event_(event), kind_(kindOf(event)) {}

    // Only a scroll event changes remainder; for the other types it comes back as it was given.
    std::expected<std::vector<EvdevFrame>, SinkError> build(WheelRemainder& remainder) const {
        return std::visit(base::Overloaded{
                              [&](const PointerEvent& e) { return pointer(e); },
                              [&](const ProximityEvent& e) { return proximity(e); },
                              [&](const KeyEvent& e) { return keyboard(e); },
                              [&](const ModifierEvent& e) { return modifier(e); },
                              [&](const ScrollEvent& e) { return scroll(e, remainder); },
                          },
                          event_);
    }

private:
    std::unexpected<SinkError> fail() const { return std::unexpected(SinkError::eventCreationFailed(kind_)); }

    std::optional<Position> position(const duroro_daved_core::ScreenPoint& location) const {
        return positionIn(translator_.area, location);
    }

    std::expected<std::vector<EvdevFrame>, SinkError> proximity(const ProximityEvent& e) const {
        // Leaving needs no place, so a bad location never keeps the pen in proximity.
        if (!e.entering) {
            // Leaving lets go of everything the pen may hold, whichever tool it was.
            return std::vector{
                frame(UinputDevice::pen,
                      {abs(ABS_PRESSURE, 0), key(BTN_TOUCH, false), key(BTN_STYLUS, false),
                       key(BTN_STYLUS2, false), key(BTN_TOOL_PEN, false), key(BTN_TOOL_RUBBER, false)})};
        }
        std::optional<Position> at = position(e.location);
        if (!at) {
            return fail();
        }
        // The place comes in the same report as the tool, with zero pressure and no BTN_TOUCH, so
        // the pen appears where it is without touching.
        return std::vector{
            frame(UinputDevice::pen, {abs(ABS_X, at->x), abs(ABS_Y, at->y), abs(ABS_PRESSURE, 0),
                                      key(e.eraser ? BTN_TOOL_RUBBER : BTN_TOOL_PEN, true)})};
    }

    std::expected<std::vector<EvdevFrame>, SinkError> pointer(const PointerEvent& e) const {
        // Right button events go to the mouse even when they carry tablet values, so they are
        // sorted out before the tablet test. isPenPoint() draws the same line and must change
        // along with this.
        switch (e.kind) {
            case EncodedEventKind::rightMouseDown:
            case EncodedEventKind::rightMouseUp:
                return mouseButton(e.location, BTN_RIGHT, e.kind == EncodedEventKind::rightMouseDown);
            default:
                break;
        }
        if (e.tablet) {
            return penPoint(e);
        }
        switch (e.kind) {
            case EncodedEventKind::leftMouseDown:
                return mouseButton(e.location, BTN_LEFT, true);
            case EncodedEventKind::leftMouseUp:
                return mouseButton(e.location, BTN_LEFT, false);
            default:
                // Moves and drags send only the place. A button pressed earlier stays down, since
                // evdev holds a key's state until its release is sent.
                return mouseButton(e.location, std::nullopt, false);
        }
    }

    std::expected<std::vector<EvdevFrame>, SinkError> penPoint(const PointerEvent& e) const {
        PenReport report;
        if (std::expected<void, SinkError> made = translator_.penReport(e, report); !made) {
            return std::unexpected(made.error());
        }
        const std::span<const EvdevEvent> events = report.events();
        // The report already ends in SYN_REPORT, so the frame is built directly; frame() would add
        // a second one.
        return std::vector{EvdevFrame{UinputDevice::pen, {events.begin(), events.end()}}};
    }

    std::expected<std::vector<EvdevFrame>, SinkError> mouseButton(
        const duroro_daved_core::ScreenPoint& location, std::optional<std::uint16_t> button,
        bool down) const {
        std::optional<Position> at = position(location);
        if (!at) {
            // A release without a usable place is still sent, as the button would otherwise stay
            // held; the pointer keeps its last place. A press or a move without a place fails.
            if (button && !down) {
                return std::vector{frame(UinputDevice::mouse, {key(*button, false)})};
            }
            return fail();
        }
        std::vector<EvdevEvent> events{abs(ABS_X, at->x), abs(ABS_Y, at->y)};
        if (button) {
            events.push_back(key(*button, down));
        }
        return std::vector{frame(UinputDevice::mouse, std::move(events))};
    }

    // The shared US layout has no state of its own, so one object can serve every translator that
    // has no layout.
    EvdevKeyLayout& layout() const {
        static UsEvdevLayout us;
        return translator_.layout != nullptr ? *translator_.layout : us;
    }

    std::expected<std::vector<EvdevFrame>, SinkError> keyboard(const KeyEvent& e) const {
        // Text takes precedence: the key code is not looked at when an event carries both.
        if (e.text) {
            return typing(*e.text, e.down);
        }
        // The key that gives the Mac key's symbol on this layout, with its level's modifiers.
        std::optional<std::uint32_t> sym = keysym(e.code);
        std::optional<EvdevPlacement> placed =
            sym ? layout().place(*sym, platform::input::XkbLayout::For::key) : std::nullopt;
        if (!placed) {
            // Such a key can never have gone down here, so its release has nothing to do.
            if (!e.down) {
                return std::vector<EvdevFrame>{};
            }
            return fail();
        }
        std::vector<EvdevEvent> events;
        // Modifiers go down before the key and come up after it in reverse order. With modifiers A
        // and B and key K, the press is A, B, K and the release is K, B, A. They stay held between
        // the two events.
        if (e.down) {
            for (std::uint16_t modifier : placed->modifiers) {
                events.push_back(key(modifier, true));
            }
            events.push_back(key(placed->key, true));
        } else {
            events.push_back(key(placed->key, false));
            for (auto it = placed->modifiers.rbegin(); it != placed->modifiers.rend(); ++it) {
                events.push_back(key(*it, false));
            }
        }
        return std::vector{frame(UinputDevice::keyboard, std::move(events))};
    }

    // The whole text is typed when the key goes down; its key up has nothing left to do.
    std::expected<std::vector<EvdevFrame>, SinkError> typing(const std::vector<char32_t>& text,
                                                             bool down) const {
        // Set in a branch, not by `?:` with std::nullopt, which g++ 12 -O2 takes for a read
        // of the empty optional's value below.
        std::optional<std::uint16_t> toggle;
        if (down) {
            // Must come before the characters are placed, because it can change the lock state
            // that the layout places them by.
            toggle = layout().beginTyping();
        }
        // Every character is placed before the first frame is made, so one that has no key fails
        // the whole text and leaves nothing half typed.
        std::vector<EvdevPlacement> strokes;
        for (char32_t character : text) {
            std::optional<std::uint32_t> sym = characterKeysym(character);
            std::optional<EvdevPlacement> stroke =
                sym ? layout().place(*sym, platform::input::XkbLayout::For::character) : std::nullopt;
            if (!stroke) {
                return fail();
            }
            strokes.push_back(std::move(*stroke));
        }
        std::vector<EvdevFrame> frames;
        if (!down) {
            return frames;
        }
        // Press and release go into separate reports, so that a reader sees the key down before it
        // sees it up.
        auto tap = [&](std::uint16_t code) {
            frames.push_back(frame(UinputDevice::keyboard, {key(code, true)}));
            frames.push_back(frame(UinputDevice::keyboard, {key(code, false)}));
        };
        if (toggle) {
            tap(*toggle);
        }
        // With a toggle T and one character on key K with Shift S, the frames are T down, T up, S
        // down, K down, K up, S up, T down, T up: eight in all.
        for (const EvdevPlacement& stroke : strokes) {
            for (std::uint16_t modifier : stroke.modifiers) {
                frames.push_back(frame(UinputDevice::keyboard, {key(modifier, true)}));
            }
            tap(stroke.key);
            for (auto it = stroke.modifiers.rbegin(); it != stroke.modifiers.rend(); ++it) {
                frames.push_back(frame(UinputDevice::keyboard, {key(*it, false)}));
            }
        }
        if (toggle) {
            // The second tap puts the lock back as it was before the text.
            tap(*toggle);
        }
        return frames;
    }

    std::expected<std::vector<EvdevFrame>, SinkError> modifier(const ModifierEvent& e) const {
        std::optional<std::uint16_t> linuxKey = evdevModifierKey(e.key, translator_.command);
        // A modifier without a Linux key is no error; it just yields no frames.
        if (!linuxKey) {
            return std::vector<EvdevFrame>{};
        }
        return std::vector{frame(UinputDevice::keyboard, {key(*linuxKey, e.down)})};
    }

    std::expected<std::vector<EvdevFrame>, SinkError> scroll(const ScrollEvent& e,
                                                             WheelRemainder& remainder) const {
        WheelSteps steps = wheelSteps(e.wheel, remainder);
        // Kept even when this event yields no frames, so that small movements add up over several
        // events.
        remainder = steps.remainder;
        // Horizontal is positive to the left here and to the right in evdev.
        std::vector<EvdevEvent> events;
        if (steps.verticalNotches != 0) {
            events.push_back(rel(REL_WHEEL, steps.verticalNotches));
        }
        // The high-resolution axis counts 120 to a notch in evdev, so a movement too small for a
        // whole notch can still appear here alone.
        if (steps.verticalHighResolution != 0) {
            events.push_back(rel(REL_WHEEL_HI_RES, steps.verticalHighResolution));
        }
        if (steps.horizontalNotches != 0) {
            events.push_back(rel(REL_HWHEEL, -steps.horizontalNotches));
        }
        if (steps.horizontalHighResolution != 0) {
            events.push_back(rel(REL_HWHEEL_HI_RES, -steps.horizontalHighResolution));
        }
        // Returning no frame avoids a report that holds nothing but SYN_REPORT.
        if (events.empty()) {
            return std::vector<EvdevFrame>{};
        }
        return std::vector{frame(UinputDevice::mouse, std::move(events))};
    }

    const EvdevTranslator& translator_;
    const PostedEvent& event_;
    EncodedEventKind kind_;
};

}  // namespace

// Replays the key events and keeps the last state of each key, then releases those still down,
// with one frame per device. For Shift down, A down, A up, only Shift is released. Pen tool and
// touch codes are EV_KEY events too and are covered; axis values are left alone.
std::vector<EvdevFrame> releasesFor(std::span<const EvdevFrame> frames) {
    struct Pressed {
        UinputDevice device;
        std::uint16_t code;
        bool down;
    };
    std::vector<Pressed> keys;
    for (const EvdevFrame& f : frames) {
        for (const EvdevEvent& e : f.events) {
            if (e.type != EV_KEY) {
                continue;
            }
            // The device is part of the match, since the same code can be down on one device and
            // up on another.
            auto it = std::find_if(keys.begin(), keys.end(), [&](const Pressed& p) {
                return p.device == f.device && p.code == e.code;
            });
            if (it == keys.end()) {
                keys.push_back(Pressed{f.device, e.code, e.value != 0});
            } else {
                it->down = e.value != 0;
            }
        }
    }
    std::vector<EvdevFrame> releases;
    for (const Pressed& p : keys) {
        if (!p.down) {
            continue;
        }
        auto it = std::find_if(releases.begin(), releases.end(),
                               [&](const EvdevFrame& f) { return f.device == p.device; });
        if (it == releases.end()) {
            releases.push_back(EvdevFrame{p.device, {}});
            // The push_back may have moved the frames, so the iterator is taken afresh.
            it = releases.end() - 1;
        }
        it->events.push_back(key(p.code, false));
    }
    for (EvdevFrame& f : releases) {
        // Added last, so that all releases of a device fall into one report.
        f.events.push_back(EvdevEvent{EV_SYN, SYN_REPORT, 0});
    }
    return releases;
}

// True for just those events that Builder::pointer() hands to penPoint(): tablet values present
// and not a right button event.
bool EvdevTranslator::isPenPoint(const PostedEvent& event) {
    const auto* point = std::get_if<PointerEvent>(&event);
    return point != nullptr && point->tablet && point->kind != EncodedEventKind::rightMouseDown &&
           point->kind != EncodedEventKind::rightMouseUp;
}

// Fills a report the caller provides, which is cleared first and so can be used again. Except for
// a lift without a place, e.tablet must be set, which isPenPoint() tells beforehand. After a
// failure the report is empty.
std::expected<void, SinkError> EvdevTranslator::penReport(const PointerEvent& e, PenReport& report) const {
    report.clear();
    std::optional<Position> at = positionIn(area, e.location);
    if (!at) {
        // A lift without a place still lifts; anything else cannot be placed.
        if (e.kind == EncodedEventKind::leftMouseUp) {
            // Only the touch is released; the axes and the pen's buttons keep their last values.
            report.push_back(key(BTN_TOUCH, false));
            report.push_back(EvdevEvent{EV_SYN, SYN_REPORT, 0});
            return {};
        }
        return std::unexpected(SinkError::eventCreationFailed(e.kind));
    }
    const TabletPointValues& values = *e.tablet;
    // The axes and buttons, the touch and the report's end.
    report.push_back(abs(ABS_X, at->x));
    report.push_back(abs(ABS_Y, at->y));
    // Pressure runs from 0 to 1 and tilt from -1 to 1; values beyond are cut to the ends before
    // scaling.
    report.push_back(abs(ABS_PRESSURE, scaled(values.pressure, 0, 1, PenAxes::pressureMax)));
    report.push_back(abs(ABS_TILT_X, scaled(values.tiltX, -1, 1, PenAxes::tiltMax)));
    report.push_back(abs(ABS_TILT_Y, scaled(values.tiltY, -1, 1, PenAxes::tiltMax)));
    report.push_back(abs(ABS_Z, rotationTenths(values.rotationDegrees)));
    // Both buttons are sent as states in every full report, so no memory of the previous one is
    // needed; the kernel drops key values that have not changed.
    report.push_back(key(BTN_STYLUS, (values.buttons & secondaryButtonBit) != 0));
    report.push_back(key(BTN_STYLUS2, (values.buttons & tertiaryButtonBit) != 0));
    // Touch is sent only when it changes. In between, moves say nothing about it and the pen stays
    // down or up.
    if (e.kind == EncodedEventKind::leftMouseDown) {
        report.push_back(key(BTN_TOUCH, true));
    } else if (e.kind == EncodedEventKind::leftMouseUp) {
        report.push_back(key(BTN_TOUCH, false));
    }
    report.push_back(EvdevEvent{EV_SYN, SYN_REPORT, 0});
    return {};
}

std::expected<EvdevTranslation, SinkError> EvdevTranslator::translate(const PostedEvent& event,
                                                                      WheelRemainder carried) const {
    // The builder works on this copy. A failed event returns no remainder, so the caller goes on
    // with the one it had.
    WheelRemainder remainder = carried;
    std::expected<std::vector<EvdevFrame>, SinkError> frames = Builder(*this, event).build(remainder);
    if (!frames) {
        return std::unexpected(frames.error());
    }
    return EvdevTranslation{std::move(*frames), remainder};
}

std::expected<EvdevTranslation, SinkError> EvdevTranslator::translate(const EncodedEvent& event,
                                                                      WheelRemainder carried) const {
    // The encoded form is first turned into a typed event; an error there is returned as it is and
    // no frames are built.
    std::expected<PostedEvent, SinkError> typed = postedEvent(event);
    if (!typed) {
        return std::unexpected(typed.error());
    }
    return translate(*typed, carried);
}

}  // namespace duroro_daved_cg
