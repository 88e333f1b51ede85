#pragma once

#include <vector>

#include "DiridaZurudidorCore/DisplayArrangement.h"

namespace dirida_zurudidor::settings_views {

// The displays as the X server's RandR lists them, main first, with their
// names, as the Mapping page draws them; none when no server answers. (The
// application hands it to the model.)
std::vector<dirida_zurudidor_core::DisplayArrangement::Display> readX11Screens();

}  // namespace dirida_zurudidor::settings_views
