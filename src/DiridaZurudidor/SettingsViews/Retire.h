#pragma once

#include "DiridaZurudidorDesign/Retire.h"

namespace dirida_zurudidor::settings_views {

using dirida_zurudidor_design::clearLayout;
using dirida_zurudidor_design::retire;

}  // namespace dirida_zurudidor::settings_views
