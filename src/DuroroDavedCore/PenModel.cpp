/*
 * Holds the checked geometry, the pen's phase rules and the value conversions behind pen samples.
 * Rectangles and insets pass through one shared check, and refusals come back as values in
 * std::expected instead of exceptions. The state machine separates a pure lookup, next, from
 * apply, which stores the result. Samples are tested inline in the header and come here only to
 * have their refusal named.
 */
#include "DuroroDavedCore/PenModel.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace duroro_daved_core {

namespace {

constexpr std::array<std::string_view, 3> phaseNames{"outOfProximity", "hovering", "contact"};
constexpr std::array<std::string_view, 6> actionNames{"proximityEnter", "hover", "down",
                                                      "drag",           "up",    "proximityExit"};
// The asserts compare lengths only; the names must also stand in the order of the enum cases,
// since rawValue indexes by the case's value.
static_assert(phaseNames.size() == base::allCases<PenPhase>.size());
static_assert(actionNames.size() == base::allCases<ProbeAction>.size());

// The rectangle checks shared by make() and inset(): finiteness by field, then a positive size.
std::expected<DisplayRect, PenModelError> checkedRect(double x, double y, double width, double height) {
    const std::array<std::pair<double, const char*>, 4> fields{
        {{x, "rect.x"}, {y, "rect.y"}, {width, "rect.width"}, {height, "rect.height"}}};
    // Finiteness comes first because NaN would pass the size test below: NaN <= 0 is false. With
    // several bad fields, the first in this order is the one reported.
    for (const auto& [value, field] : fields) {
        if (!std::isfinite(value)) {
            return std::unexpected(PenModelError{ProtocolValidationError::nonFiniteValue(field)});
        }
    }
    if (width <= 0 || height <= 0) {
        return std::unexpected(PenModelError{ProbeError::outOfRange("rect size must be positive")});
    }
    return DisplayRect{x, y, width, height};
}

}  // namespace

std::string_view rawValue(PenPhase phase) {
    return phaseNames[static_cast<std::size_t>(phase)];
}

std::string_view rawValue(ProbeAction action) {
    return actionNames[static_cast<std::size_t>(action)];
}

std::string ProbeError::describe() const {
    struct Describer {
        std::string operator()(const InvalidTransition& e) const {
            std::string text = "invalid pen transition: ";
            text += rawValue(e.action);
            text += " while ";
            text += rawValue(e.from);
            return text;
        }
        std::string operator()(const OutOfRange& e) const { return e.text; }
        std::string operator()(const TooManyEvents& e) const {
            return "plan needs " + std::to_string(e.count) + " events; the limit is 10000";
        }
        std::string operator()(const Usage& e) const { return e.text; }
    };
    return std::visit(Describer{}, value_);
}

std::string describe(const PenModelError& error) {
    // Both alternatives of the variant offer describe(), so one generic lambda serves them.
    return std::visit([](const auto& e) { return e.describe(); }, error);
}

std::expected<DisplayRect, PenModelError> DisplayRect::make(double x, double y, double width, double height) {
    return checkedRect(x, y, width, height);
}

// A NaN in either rectangle makes one of the comparisons false, so the answer is then false.
bool DisplayRect::contains(const DisplayRect& other) const {
    return other.x >= x && other.y >= y && other.x + other.width <= x + width &&
           other.y + other.height <= y + height;
}

std::expected<DisplayRect, PenModelError> DisplayRect::inset(double margin) const {
    if (!std::isfinite(margin)) {
        return std::unexpected(PenModelError{ProtocolValidationError::nonFiniteValue("margin")});
    }
    // At the upper limit the scale is 1 - 0.9, so about a tenth of each side remains and the size
    // stays positive.
    if (margin < 0 || margin > 0.45) {
        return std::unexpected(PenModelError{ProbeError::outOfRange("margin must be within 0.0...0.45")});
    }
    const double scale = 1 - 2 * margin;
    // With x 100, width 1000 and margin 0.2 the result starts at 300 and is 600 wide. The result
    // is checked again because this rectangle's own fields may never have been validated.
    return checkedRect(x + margin * width, y + margin * height, width * scale, height * scale);
}

tablet_mapping::MapRect DisplayRect::mapRect() const {
    return tablet_mapping::MapRect::make(x, y, width, height).value_or(tablet_mapping::MapRect::unit);
}

TabletPoint TabletSpace::point(const ScreenPoint& p, const DisplayRect& r) const {
    // With extent 32767, x 300 in a rectangle starting at 100 and 800 wide is 0.25, which gives
    // 8191.75 and rounds to 8192. Points outside the rectangle are clamped to its edges by
    // coordinate.
    return TabletPoint{coordinate((p.x - r.x) / r.width), coordinate((p.y - r.y) / r.height)};
}

double TabletRotation::normalizedOutside(double degrees) {
    if (!std::isfinite(degrees)) {
        return 0;
    }
    // Within one turn below 0 fmod would give the value back unchanged.
    double r = degrees > -360.0 && degrees < 0 ? degrees : std::fmod(degrees, 360.0);
    // fmod keeps the sign of its input: -450 leaves -90, which becomes 270, while 450 leaves 90
    // and skips this step.
    if (r < 0) {
        r += 360.0;
    }
    // A tiny negative remainder can round up to exactly 360.
    return r < 360.0 ? r : 0.0;
}

// Must be called only after make's combined test has failed: the last return blames the rotation
// without testing it.
ProtocolValidationError PenSample::refusal(ScreenPoint location, double pressure) {
    if (!std::isfinite(location.x)) {
        return ProtocolValidationError::nonFiniteValue("location.x");
    }
    if (!std::isfinite(location.y)) {
        return ProtocolValidationError::nonFiniteValue("location.y");
    }
    if (!std::isfinite(pressure)) {
        return ProtocolValidationError::nonFiniteValue("pressure");
    }
    if (pressure < 0 || pressure > 1) {
        return ProtocolValidationError::valueOutsideUnitInterval("pressure");
    }
    return ProtocolValidationError::nonFiniteValue("rotation");
}

std::expected<PenPhase, ProbeError> PenStateMachine::next(PenPhase from, ProbeAction action) {
    using enum ProbeAction;
    // Contact is reached and left only through hovering, so a pen that is down must go up before
    // it can exit proximity. Each pair not accepted breaks out to the error at the end.
    switch (from) {
        case PenPhase::outOfProximity:
            if (action == proximityEnter) {
                return PenPhase::hovering;
            }
            break;
        case PenPhase::hovering:
            if (action == hover) {
                return PenPhase::hovering;
            }
            if (action == down) {
                return PenPhase::contact;
            }
            if (action == proximityExit) {
                return PenPhase::outOfProximity;
            }
            break;
        case PenPhase::contact:
            if (action == drag) {
                return PenPhase::contact;
            }
            if (action == up) {
                return PenPhase::hovering;
            }
            break;
    }
    return std::unexpected(ProbeError::invalidTransition(from, action));
}

std::expected<void, ProbeError> PenStateMachine::apply(ProbeAction action) {
    // The phase is written only once next has accepted the action, so a refused action can be
    // followed by a valid one.
    auto result = next(phase, action);
    if (!result) {
        return std::unexpected(result.error());
    }
    phase = *result;
    return {};
}

std::expected<double, ProtocolValidationError> PressureRamp::pressure(double progress) {
    if (!std::isfinite(progress)) {
        return std::unexpected(ProtocolValidationError::nonFiniteValue("progress"));
    }
    // The ends are returned as exact zeros, because the sine of the rounded pi is not quite 0.
    // Between them, 0.25 gives about 0.707 and 0.5 gives 1.
    if (progress <= 0 || progress >= 1) {
        return 0.0;
    }
    return std::clamp(std::sin(progress * std::numbers::pi), 0.0, 1.0);
}

}  // namespace duroro_daved_core
