#pragma once

#include <QColor>

namespace dirida_zurudidor::panel_views {

// How far apart two colours stand to the eye: the ratio of their relative luminances (the
// lighter's over the darker's, each plus 0.05), from 1 (alike) to 21 (black on white).
double contrastRatio(const QColor& a, const QColor& b);

}  // namespace dirida_zurudidor::panel_views
