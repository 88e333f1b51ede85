#pragma once

#include <QFont>

namespace dirida_zurudidor_design {

// The font of the desk's model lettering at a reference pixel size; callers
// scale the painter to the lettering's own size.
inline constexpr int deskLetteringPixels = 100;
QFont deskLetteringFont();

}  // namespace dirida_zurudidor_design
