/*
 * Translates one posted event into the ordered list of XTest actions that reproduces it. An
 * encoded event is first converted to its typed form, then a short-lived Builder picks a handler
 * by the event's type. Handlers return either a complete list or an error, so a failing event
 * never yields half its actions. An empty list is a success and means there is nothing to send.
 * The scroll remainder is the one value that passes from event to event, and the caller keeps it.
 */
#include "DuroroDavedCG/XTestTranslator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "Base/Overloaded.h"

namespace duroro_daved_cg {

using duroro_daved_core::EncodedEvent;
using duroro_daved_core::EncodedEventKind;
using duroro_daved_core::SinkError;
using platform::input::XTestAction;

namespace {

constexpr std::uint8_t leftButton = 1;
constexpr std::uint8_t rightButton = 3;
constexpr std::uint8_t wheelUp = 4;
constexpr std::uint8_t wheelDown = 5;
constexpr std::uint8_t wheelLeft = 6;
constexpr std::uint8_t wheelRight = 7;

// Rounds to a pixel within the 16-bit range of X coordinates: 10.5 gives 11 and 40000 gives 32767.
// NaN must be refused first because clamping does not remove it; infinities are refused too, not
// pinned to an edge.
std::optional<std::int16_t> rootPixel(double value) {
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    constexpr double low = std::numeric_limits<std::int16_t>::min();
    constexpr double high = std::numeric_limits<std::int16_t>::max();
    return static_cast<std::int16_t>(std::lround(std::clamp(value, low, high)));
}

// One press and release per notch. A zero count picks a button but never enters the loop, and the
// cap in wheelSteps() limits one axis to 64 clicks, or 128 actions.
void clicks(std::vector<XTestAction>& actions, std::int32_t count, std::uint8_t positive,
            std::uint8_t negative) {
    std::uint8_t button = count > 0 ? positive : negative;
    for (std::int32_t i = 0; i < std::abs(count); ++i) {
        actions.push_back(XTestAction::button(button, true));
        actions.push_back(XTestAction::button(button, false));
    }
}

// Holds references to the translator and the event, so it must not outlive either; translate()
// uses it as a temporary within one expression.
class Builder {
public:
    // The kind is taken up front so that fail() can name it from any handler.
    Builder(const XTestTranslator& translator, const PostedEvent& event)
        : translator_(translator), event_(event), kind_(kindOf(event)) {}

    // The scroll branch alone writes remainder; for other events the carry passes through
    // unchanged.
    std::expected<std::vector<XTestAction>, SinkError> build(WheelRemainder& remainder) const {
        return std::visit(base::Overloaded{
                              [&](const PointerEvent& e) { return pointerEvent(e); },
                              [&](const ProximityEvent& e) { return proximity(e); },
                              [&](const KeyEvent& e) { return keyboard(e); },
                              [&](const ModifierEvent& e) { return modifier(e); },
                              [&](const ScrollEvent& e) { return scroll(e, remainder); },
                          },
                          event_);
    }

private:
    std::unexpected<SinkError> fail() const { return std::unexpected(SinkError::eventCreationFailed(kind_)); }

    // Both coordinates must be usable, so the pointer never moves along one axis alone.
    static std::optional<XTestAction> moveTo(const duroro_daved_core::ScreenPoint& location) {
        std::optional<std::int16_t> x = rootPixel(location.x);
        std::optional<std::int16_t> y = rootPixel(location.y);
        if (!x || !y) {
            return std::nullopt;
        }
        return XTestAction::moveTo(*x, *y);
    }

    std::expected<std::vector<XTestAction>, SinkError> proximity(const ProximityEvent& e) const {
        // The location is not looked at when leaving, so an unusable one does not make the event
        // fail.
        if (!e.entering) {
            return std::vector<XTestAction>{};
        }
        std::optional<XTestAction> move = moveTo(e.location);
        if (!move) {
            return fail();
        }
        return std::vector{*move};
    }

    std::expected<std::vector<XTestAction>, SinkError> pointerEvent(const PointerEvent& e) const {
        switch (e.kind) {
            case EncodedEventKind::leftMouseDown:
                return pointer(e.location, leftButton, true);
            case EncodedEventKind::leftMouseUp:
                return pointer(e.location, leftButton, false);
            case EncodedEventKind::rightMouseDown:
                return pointer(e.location, rightButton, true);
            case EncodedEventKind::rightMouseUp:
                return pointer(e.location, rightButton, false);
            // Other kinds, drags included, just move: the server keeps a button down from its
            // press to its release, so it is not pressed again.
            default:
                return pointer(e.location, std::nullopt, false);
        }
    }

    std::expected<std::vector<XTestAction>, SinkError> pointer(const duroro_daved_core::ScreenPoint& location,
                                                               std::optional<std::uint8_t> button,
                                                               bool down) const {
        std::optional<XTestAction> move = moveTo(location);
        if (!move) {
            // A release without a place still lets go, where the pointer is.
            if (button && !down) {
                return std::vector{XTestAction::button(*button, false)};
            }
            // A press or a plain move has no such fallback: pressing without a place would click
            // wherever the pointer happens to be.
            return fail();
        }
        // The move comes first so that the button changes state at the event's location.
        std::vector<XTestAction> actions{*move};
        if (button) {
            actions.push_back(XTestAction::button(*button, down));
        }
        return actions;
    }

    std::expected<std::vector<XTestAction>, SinkError> keyboard(const KeyEvent& e) const {
        // Text takes precedence; the key code of an event that carries text is not consulted.
        if (e.text) {
            return typing(*e.text, e.down);
        }
        std::optional<std::uint32_t> sym = keysym(e.code);
        if (!sym) {
            // Such a key can never have gone down here, so its release has nothing to do.
            if (!e.down) {
                return std::vector<XTestAction>{};
            }
            return fail();
        }
        return std::vector{XTestAction::key(*sym, e.down)};
    }

    // The whole text is typed when the key goes down; its key up has nothing left to do.
    std::expected<std::vector<XTestAction>, SinkError> typing(const std::vector<char32_t>& text,
                                                              bool down) const {
        // Symbols are looked up for key up as well, so text with an untypable character fails in
        // both directions. One such character rejects the whole text, including the characters
        // before it.
        std::vector<XTestAction> actions;
        for (char32_t character : text) {
            std::optional<std::uint32_t> sym = characterKeysym(character);
            if (!sym) {
                return fail();
            }
            actions.push_back(XTestAction::type(*sym));
        }
        if (!down) {
            actions.clear();
        }
        return actions;
    }

    std::expected<std::vector<XTestAction>, SinkError> modifier(const ModifierEvent& e) const {
        std::optional<std::uint32_t> sym = modifierKeysym(e.key, translator_.command);
        // A modifier without a keysym is skipped as a success, unlike an unknown key going down,
        // which fails.
        if (!sym) {
            return std::vector<XTestAction>{};
        }
        return std::vector{XTestAction::key(*sym, e.down)};
    }

    std::expected<std::vector<XTestAction>, SinkError> scroll(const ScrollEvent& e,
                                                              WheelRemainder& remainder) const {
        WheelSteps steps = wheelSteps(e.wheel, remainder);
        // With nothing carried, 50 pixels up give one click of button 4 and leave 30 units. The
        // next 30 pixels add 90, which completes a second click.
        remainder = steps.remainder;
        std::vector<XTestAction> actions;
        // XTest gets whole notches, so the high-resolution values in steps are not used here.
        clicks(actions, steps.verticalNotches, wheelUp, wheelDown);
        clicks(actions, steps.horizontalNotches, wheelLeft, wheelRight);
        return actions;
    }

    const XTestTranslator& translator_;
    const PostedEvent& event_;
    EncodedEventKind kind_;
};

}  // namespace

std::expected<XTestTranslation, SinkError> XTestTranslator::translate(const PostedEvent& event,
                                                                      WheelRemainder carried) const {
    // Works on a copy, so after an error the caller still holds the carry it passed in.
    WheelRemainder remainder = carried;
    std::expected<std::vector<XTestAction>, SinkError> actions = Builder(*this, event).build(remainder);
    if (!actions) {
        return std::unexpected(actions.error());
    }
    return XTestTranslation{std::move(*actions), remainder};
}

std::expected<XTestTranslation, SinkError> XTestTranslator::translate(const EncodedEvent& event,
                                                                      WheelRemainder carried) const {
    std::expected<PostedEvent, SinkError> typed = postedEvent(event);
    // A conversion error is passed on as it is, before any scroll carry is touched.
    if (!typed) {
        return std::unexpected(typed.error());
    }
    return translate(*typed, carried);
}

}  // namespace duroro_daved_cg
