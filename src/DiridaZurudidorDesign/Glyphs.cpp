/*
 * Builds the controls' symbols as open lines and strokes them centred in a box. Coordinates and
 * pen width are shares of the size, so a symbol keeps its proportions at any scale.
 */
#include "DiridaZurudidorDesign/Glyphs.h"

#include <QPainter>
#include <QPen>

namespace dirida_zurudidor_design::glyphs {

QPainterPath path(Glyph glyph, double size) {
    // Drawn on a grid of the glyph's size: chevrons are 0.5 wide by 0.27 deep
    // (down) or turned a quarter (right); the checkmark rests on its short stroke.
    QPainterPath p;
    const double s = size;
    switch (glyph) {
        case Glyph::chevronDown:
            // At size 12 this runs from (3, 4.44) down to (6, 7.56) and up to (9, 4.44).
            p.moveTo(0.25 * s, 0.37 * s);
            p.lineTo(0.50 * s, 0.63 * s);
            p.lineTo(0.75 * s, 0.37 * s);
            break;
        case Glyph::chevronRight:
            p.moveTo(0.37 * s, 0.25 * s);
            p.lineTo(0.63 * s, 0.50 * s);
            p.lineTo(0.37 * s, 0.75 * s);
            break;
        case Glyph::checkmark:
            p.moveTo(0.20 * s, 0.52 * s);
            p.lineTo(0.42 * s, 0.74 * s);
            p.lineTo(0.80 * s, 0.28 * s);
            break;
        case Glyph::minus:
            p.moveTo(0.22 * s, 0.50 * s);
            p.lineTo(0.78 * s, 0.50 * s);
            break;
    }
    return p;
}

double strokeWidth(double size, bool medium) {
    return size * (medium ? 0.13 : 0.10);
}

void draw(QPainter& painter, Glyph glyph, const QRectF& box, double size, const QColor& colour, bool medium) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Puts the glyph's square on the box's centre: size 12 in a 20 by 20 box at the origin moves
    // it by (4, 4).
    painter.translate(box.center() - QPointF(size / 2, size / 2));
    QPen pen(colour, strokeWidth(size, medium), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    // A brush would fill the open chevron as a triangle.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path(glyph, size));
    painter.restore();
}

}  // namespace dirida_zurudidor_design::glyphs
