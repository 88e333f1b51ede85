/*
 * Turns a computed stroke plan into readable text without posting anything. The summary reads the
 * options for the settings and the plan for its rectangles, then tallies the steps by action. The
 * per-step line joins the planned pen sample with the encoder's result for that step, which the
 * caller passes in. Both build their numeric text through one local printf-style helper, so
 * precision is fixed by the format strings here.
 */
#include "DuroroDavedCore/ProbePlanFormatter.h"

#include <array>
#include <cstdarg>
#include <cstdio>

namespace duroro_daved_core {

namespace {

// printf-style formatting into a string of whatever length the values need.
__attribute__((format(printf, 1, 2))) std::string formatted(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    // The first vsnprintf only measures and uses up the argument list it is given, so it gets a
    // copy and the original stays fresh for the real write.
    std::va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    // A negative length means a formatting error; it gives an empty string, just as empty output
    // does.
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length));
        // The extra byte is for the terminator, which lands in the null slot the string already
        // keeps after its last character.
        std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    }
    va_end(arguments);
    return text;
}

std::string rectText(const DisplayRect& r) {
    return formatted("x=%.1f y=%.1f w=%.1f h=%.1f", r.x, r.y, r.width, r.height);
}

}  // namespace

std::vector<std::string> ProbePlanFormatter::summary(const ProbePlan& plan, const StrokeOptions& options) {
    const ProbeConfiguration& c = options.configuration;
    std::vector<std::string> lines;
    lines.push_back("mode: " + std::string(rawValue(options.mode)) +
                    "  proximity: " + std::string(rawValue(options.proximityStyle)));
    lines.push_back(formatted("rate: %.0f Hz  hover: %.2f s  stroke: %.2f s  countdown: %lld s", c.rateHz,
                              c.hoverSeconds, c.strokeSeconds, static_cast<long long>(c.countdownSeconds)));
    lines.push_back("display: " + rectText(plan.display));
    lines.push_back("drawing rect: " + rectText(plan.drawingRect));

    // Slots are filled by the action's numeric value but printed by its position in allCases, so
    // the two must agree: values run from 0 without gaps, in list order.
    std::array<std::size_t, base::allCases<ProbeAction>.size()> counts{};
    for (const ProbeStep& step : plan.steps) {
        ++counts[static_cast<std::size_t>(step.event.action)];
    }
    std::string events = "events: " + std::to_string(plan.steps.size()) + " (";
    for (std::size_t i = 0; i < base::allCases<ProbeAction>.size(); ++i) {
        events += i == 0 ? "" : " ";
        events += rawValue(base::allCases<ProbeAction>[i]);
        events += "=" + std::to_string(counts[i]);
    }
    // An empty plan has no last step to read, so it reports +0.000 s.
    const base::Duration last = plan.steps.empty() ? base::Duration::zero() : plan.steps.back().offset;
    events += formatted("); last at +%.3f s", last.inSeconds());
    lines.push_back(std::move(events));
    return lines;
}

std::string ProbePlanFormatter::line(const ProbeStep& step, const std::optional<EncodedEvent>& encoded) {
    const PenSample& s = step.event.sample;
    const std::string_view action = rawValue(step.event.action);
    // The action name is padded or cut to exactly 14 characters so the columns line up. It goes
    // through a std::string because a string_view need not end in the null that %s expects.
    std::string text = formatted("+%.4fs %-14.14s (%.1f, %.1f) p=%.3f tilt=(%.2f, %.2f) rot=%.1f",
                                 step.offset.inSeconds(), std::string(action).c_str(), s.location.x,
                                 s.location.y, s.pressure, s.tilt.x, s.tilt.y, s.rotationDegrees);
    if (!encoded) {
        return text + "  -> (not posted in this mode)";
    }
    text += "  -> ";
    text += name(encoded->kind);
    text += " [";
    // Cleared only after a field passes the filter below, so a skipped tag in first place leaves
    // no stray space after the bracket.
    bool first = true;
    for (const FieldAssignment& assignment : encoded->fields) {
        // The application's tag is the same on every event and says nothing about this one.
        if (assignment.field == ProbeField::eventSourceUserData) {
            continue;
        }
        text += first ? "" : " ";
        first = false;
        text += name(assignment.field);
        text += "=";
        if (const auto* integer = std::get_if<FieldValue::Integer>(&assignment.value.value())) {
            text += std::to_string(integer->value);
        } else if (const auto* real = std::get_if<FieldValue::Double>(&assignment.value.value())) {
            text += formatted("%.3f", real->value);
        }
    }
    return text + "]";
}

}  // namespace duroro_daved_core
