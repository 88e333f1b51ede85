#pragma once

#include <string>
#include <vector>

#include "DuroroDavedCore/OutputValues.h"

namespace duroro_daved_core {

// One input that failed while the key output let go.
struct SyntheticReleaseFailure {
    SyntheticInput input;
    // The failure's own description.
    std::string reason;
    bool operator==(const SyntheticReleaseFailure&) const = default;
};

// The key output's report of a release: what it posted, what failed, and what it set out to lift.
struct SyntheticOutputRelease {
    std::vector<SyntheticInput> posted;
    std::vector<SyntheticReleaseFailure> failures;
    HeldInput lifted;
    bool operator==(const SyntheticOutputRelease&) const = default;
};

}  // namespace duroro_daved_core
