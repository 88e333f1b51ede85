#pragma once

#include "DiridaZurudidorCore/CompanionPreferences.h"

namespace dirida_zurudidor_core {

// The version and commit this program was built from, as the build wrote them
// when it was configured: About shows them, the diagnostics report and every deep
// recording's start line carry them. The commit reads "local build" for a tree
// outside a git checkout.
BuildInfo thisBuild();

}  // namespace dirida_zurudidor_core
