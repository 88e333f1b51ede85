#include "DuroroDavedCG/XTestTranslator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

namespace duroro_daved_cg {

using duroro_daved_core::EncodedEvent;
using duroro_daved_core::EncodedEventKind;
using duroro_daved_core::MouseSubtype;
using duroro_daved_core::ProbeField;
using duroro_daved_core::SinkError;
using platform::input::XTestAction;

namespace {

constexpr std::uint8_t leftButton = 1;
constexpr std::uint8_t rightButton = 3;
constexpr std::uint8_t wheelUp = 4;
constexpr std::uint8_t wheelDown = 5;
constexpr std::uint8_t wheelLeft = 6;
constexpr std::uint8_t wheelRight = 7;

std::optional<std::int16_t> rootPixel(double value) {
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    constexpr double low = std::numeric_limits<std::int16_t>::min();
    constexpr double high = std::numeric_limits<std::int16_t>::max();
    return static_cast<std::int16_t>(std::lround(std::clamp(value, low, high)));
}

void clicks(std::vector<XTestAction>& actions, std::int32_t count, std::uint8_t positive,
            std::uint8_t negative) {
    std::uint8_t button = count > 0 ? positive : negative;
    for (std::int32_t i = 0; i < std::abs(count); ++i) {
        actions.push_back(XTestAction::button(button, true));
        actions.push_back(XTestAction::button(button, false));
    }
}

class Builder {
public:
    Builder(const XTestTranslator& translator, const EncodedEvent& event)
        : translator_(translator), event_(event) {}

    std::expected<std::vector<XTestAction>, SinkError> build(WheelRemainder& remainder) const {
        switch (event_.kind) {
            case EncodedEventKind::tabletProximity:
                return proximity();
            case EncodedEventKind::mouseMoved:
                if (event_.integer(ProbeField::mouseEventSubtype) ==
                    static_cast<std::int64_t>(MouseSubtype::tabletProximity)) {
                    return proximity();
                }
                return pointer(std::nullopt, false);
            case EncodedEventKind::leftMouseDragged:
                return pointer(std::nullopt, false);
            case EncodedEventKind::leftMouseDown:
                return pointer(leftButton, true);
            case EncodedEventKind::leftMouseUp:
                return pointer(leftButton, false);
            case EncodedEventKind::rightMouseDown:
                return pointer(rightButton, true);
            case EncodedEventKind::rightMouseUp:
                return pointer(rightButton, false);
            case EncodedEventKind::keyDown:
            case EncodedEventKind::keyUp:
                return keyboard();
            case EncodedEventKind::flagsChanged:
                return modifier();
            case EncodedEventKind::scrollWheel:
                return scroll(remainder);
        }
        return fail();
    }

private:
    std::unexpected<SinkError> fail() const {
        return std::unexpected(SinkError::eventCreationFailed(event_.kind));
    }

    std::optional<XTestAction> moveTo() const {
        std::optional<std::int16_t> x = rootPixel(event_.location.x);
        std::optional<std::int16_t> y = rootPixel(event_.location.y);
        if (!x || !y) {
            return std::nullopt;
        }
        return XTestAction::moveTo(*x, *y);
    }

    std::expected<std::vector<XTestAction>, SinkError> proximity() const {
        std::optional<std::int64_t> enter = event_.integer(ProbeField::tabletProximityEventEnterProximity);
        if (!enter) {
            return fail();
        }
        if (*enter == 0) {
            return std::vector<XTestAction>{};
        }
        std::optional<XTestAction> move = moveTo();
        if (!move) {
            return fail();
        }
        return std::vector{*move};
    }

    std::expected<std::vector<XTestAction>, SinkError> pointer(std::optional<std::uint8_t> button,
                                                               bool down) const {
        std::optional<XTestAction> move = moveTo();
        if (!move) {
            // A release without a place still lets go, where the pointer is.
            if (button && !down) {
                return std::vector{XTestAction::button(*button, false)};
            }
            return fail();
        }
        std::vector<XTestAction> actions{*move};
        if (button) {
            actions.push_back(XTestAction::button(*button, down));
        }
        return actions;
    }

    std::expected<std::vector<XTestAction>, SinkError> keyboard() const {
        std::optional<std::uint16_t> code = keyboardCode(event_);
        if (!code) {
            return fail();
        }
        bool down = event_.kind == EncodedEventKind::keyDown;
        if (event_.unicode) {
            return typing(down);
        }
        std::optional<std::uint32_t> sym = keysym(*code);
        if (!sym) {
            // Such a key can never have gone down here, so its release has nothing to do.
            if (!down) {
                return std::vector<XTestAction>{};
            }
            return fail();
        }
        return std::vector{XTestAction::key(*sym, down)};
    }

    // The whole text is typed when the key goes down; its key up has nothing left to do.
    std::expected<std::vector<XTestAction>, SinkError> typing(bool down) const {
        std::optional<std::vector<char32_t>> text = typedText(event_);
        if (!text) {
            return fail();
        }
        std::vector<XTestAction> actions;
        for (char32_t character : *text) {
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

    std::expected<std::vector<XTestAction>, SinkError> modifier() const {
        std::optional<std::uint16_t> code = keyboardCode(event_);
        std::optional<duroro_daved_core::ModifierKey> modifier =
            code ? modifierKeyForCode(*code) : std::nullopt;
        if (!modifier || !event_.flags) {
            return fail();
        }
        bool down = (*event_.flags & duroro_daved_core::flagMask(*modifier)) != 0;
        std::optional<std::uint32_t> sym = modifierKeysym(*modifier, translator_.command);
        if (!sym) {
            return std::vector<XTestAction>{};
        }
        return std::vector{XTestAction::key(*sym, down)};
    }

    std::expected<std::vector<XTestAction>, SinkError> scroll(WheelRemainder& remainder) const {
        if (!event_.wheel) {
            return fail();
        }
        WheelSteps steps = wheelSteps(*event_.wheel, remainder);
        remainder = steps.remainder;
        std::vector<XTestAction> actions;
        clicks(actions, steps.verticalNotches, wheelUp, wheelDown);
        clicks(actions, steps.horizontalNotches, wheelLeft, wheelRight);
        return actions;
    }

    const XTestTranslator& translator_;
    const EncodedEvent& event_;
};

}  // namespace

std::expected<XTestTranslation, SinkError> XTestTranslator::translate(const EncodedEvent& event,
                                                                      WheelRemainder carried) const {
    WheelRemainder remainder = carried;
    std::expected<std::vector<XTestAction>, SinkError> actions = Builder(*this, event).build(remainder);
    if (!actions) {
        return std::unexpected(actions.error());
    }
    return XTestTranslation{std::move(*actions), remainder};
}

}  // namespace duroro_daved_cg
