#pragma once

#include <optional>
#include <string>
#include <vector>

#include "DuroroDavedCore/EncodedEvent.h"
#include "DuroroDavedCore/ProbeCommandLine.h"
#include "DuroroDavedCore/ProbePlanner.h"

namespace duroro_daved_core {

// The text of a dry run: five summary lines, then one line per step.
struct ProbePlanFormatter {
    ProbePlanFormatter() = delete;

    static std::vector<std::string> summary(const ProbePlan& plan, const StrokeOptions& options);
    // encoded: what the encoder makes of the step's event, none when it is not posted in this mode.
    static std::string line(const ProbeStep& step, const std::optional<EncodedEvent>& encoded);
};

}  // namespace duroro_daved_core
