#pragma once

#include <QColor>

#include "DiridaZurudidorCore/CompanionPreferences.h"

namespace dirida_zurudidor_design {

using dirida_zurudidor_core::MenuGlass;

// The fixed palette of the one dark look: sRGB values, no light variant.
namespace MacColor {
inline QColor rgb(int r, int g, int b, double opacity = 1.0) {
    QColor colour(r, g, b);
    colour.setAlphaF(static_cast<float>(opacity));
    return colour;
}
inline QColor white(double opacity) { return rgb(255, 255, 255, opacity); }

inline QColor text() { return rgb(243, 243, 245); }
inline QColor textSecondary() { return rgb(142, 142, 150); }
inline QColor textTertiary() { return rgb(91, 91, 98); }
inline QColor red() { return rgb(255, 69, 58); }
inline QColor bright() { return rgb(245, 245, 247); }
inline QColor dark() { return rgb(11, 11, 12); }
inline QColor backdropGlass() { return rgb(22, 22, 26, 0.72); }
inline QColor well() { return rgb(10, 10, 12); }
inline QColor brandDisc() { return rgb(7, 7, 7); }
inline QColor silver() { return rgb(201, 201, 207); }
inline QColor hairline() { return white(0.07); }
inline QColor track() { return white(0.16); }
inline QColor textDim() { return white(0.72); }
inline QColor knob() { return white(0.18); }
inline QColor knobHover() { return white(0.30); }
}  // namespace MacColor

// Surface tones: opaque greys in the solid material, white washes in the liquid one.
namespace MacTone {
// Levels are fractions 0...1; red and green take the grey level, blue its own.
inline QColor surface(MenuGlass glass, double grey, double blue, double liquidOpacity) {
    if (glass == MenuGlass::solid) {
        return QColor::fromRgbF(static_cast<float>(grey), static_cast<float>(grey), static_cast<float>(blue));
    }
    return MacColor::white(liquidOpacity);
}
inline QColor raised(MenuGlass glass) { return surface(glass, 35 / 255.0, 38 / 255.0, 0.10); }
inline QColor sunken(MenuGlass glass) { return surface(glass, 22 / 255.0, 24 / 255.0, 0.075); }
inline QColor lifted(MenuGlass glass) { return surface(glass, 30 / 255.0, 33 / 255.0, 0.13); }
inline QColor hovered(MenuGlass glass) { return surface(glass, 44 / 255.0, 49 / 255.0, 0.14); }
}  // namespace MacTone

}  // namespace dirida_zurudidor_design
