#include "DiridaZurudidor/PanelViews/TrayColours.h"

#include <algorithm>
#include <cmath>

namespace dirida_zurudidor::panel_views {

double contrastRatio(const QColor& a, const QColor& b) {
    // Relative luminance of sRGB: each channel made linear, then weighted by the eye's
    // sensitivity to it.
    const auto luminance = [](const QColor& colour) {
        const auto linear = [](double value) {
            return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        const QColor rgb = colour.toRgb();
        return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace dirida_zurudidor::panel_views
