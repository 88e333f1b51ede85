#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace dirida_zurudidor_design {

// The few symbols the controls show, as small vector paths drawn with a round-capped
// stroke, sized by the point size of the text they stand beside.
enum class Glyph : std::uint8_t { chevronDown, chevronRight, checkmark, minus };

namespace glyphs {
// The stroke path of a glyph inside a square of side `size` at the origin.
QPainterPath path(Glyph glyph, double size);
// The stroke width for a glyph of that size (heavier for medium weights).
double strokeWidth(double size, bool medium);
// Draws the glyph centred in `box`.
void draw(QPainter& painter, Glyph glyph, const QRectF& box, double size, const QColor& colour, bool medium = false);
}  // namespace glyphs

}  // namespace dirida_zurudidor_design
