#pragma once

#include <QColor>
#include <QString>

namespace dirida_zurudidor_design {

// A colour of the desk illustration: sRGB components and an opacity, each
// meant to lie in 0...1 but never clamped (the document's values pass through).
struct Z4700Colour {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 1;

    // Reads "#RRGGBB" or "rgba(r, g, b, a)" (r, g, b in 0...255, a in 0...1);
    // any text it cannot read is opaque black. Never fails.
    static Z4700Colour parse(const QString& text);

    // The painter's colour; components outside 0...1 are clamped here only.
    QColor toQColor() const;
    Z4700Colour withAlpha(double alpha) const { return {r, g, b, alpha}; }

    bool operator==(const Z4700Colour&) const = default;
};

}  // namespace dirida_zurudidor_design
