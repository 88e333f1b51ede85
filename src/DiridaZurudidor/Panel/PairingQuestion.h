#pragma once

#include "DiridaZurudidorCore/PairingQuestion.h"

namespace dirida_zurudidor::panel {

// The pairing questions as every window puts them, in their one order.
using PairingQuestion = dirida_zurudidor_core::PairingQuestion;

}  // namespace dirida_zurudidor::panel
