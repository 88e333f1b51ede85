#pragma once

#include <optional>

#include "MorvitDiagnostics/DiagVocabulary.h"

namespace dirida_zurudidor {

// This process's CPU time (user and system, getrusage) and resident memory
// (/proc/self/statm); none when the CPU time cannot be read, a zero footprint
// when only the memory cannot. Linux reports no per-process thermal state:
// the level is nominal.
std::optional<morvit_diagnostics::ProcessSample> sampleProcess();

}  // namespace dirida_zurudidor
