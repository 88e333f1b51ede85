#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRectF>
#include <QString>

namespace dirida_zurudidor_design::paint {

// A rounded rectangle (capsules take half the height as radius), filled without outline.
void fillRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& colour);
void fillCapsule(QPainter& painter, const QRectF& rect, const QColor& colour);
// A line of width `width` along the inside of a rounded rectangle's edge.
void strokeRoundedInside(QPainter& painter, const QRectF& rect, double radius, double width, const QColor& colour);
// One line of text, vertically centred in `box`, aligned by `alignment`, cut with an
// ellipsis at `elide` when it does not fit.
void text(QPainter& painter, const QRectF& box, const QString& text, const QFont& font, const QColor& colour,
          Qt::Alignment alignment = Qt::AlignLeft, Qt::TextElideMode elide = Qt::ElideRight);
// The advance width and line height of a text in a font (design points).
double textWidth(const QFont& font, const QString& text);
double lineHeight(const QFont& font);
// The font at `scale` of its size and tracking (texts that shrink to fit).
QFont scaled(const QFont& font, double scale);
// The largest scale from 1 down to `minimum` at which `text`, measured in the scaled font,
// fits `width`; `minimum` when even that is too wide.
double fitScale(const QFont& font, const QString& text, double width, double minimum);

}  // namespace dirida_zurudidor_design::paint

namespace dirida_zurudidor_design::paint {

// Text wrapped to `width` with `spacing` extra points between lines, at most `maxLines`
// lines (0: as many as it needs; the last kept line ends in an ellipsis when cut).
struct Wrapped {
    double height = 0;
    int lines = 0;
};
// Measured for `device`, the one the text will be drawn on (a widget measures for itself):
// the font takes its pixel size from the device's logical DPI, as it does when drawn there.
Wrapped measureWrapped(const QPaintDevice& device, const QFont& font, const QString& text, double width,
                       double spacing, int maxLines = 0);
Wrapped drawWrapped(QPainter& painter, const QRectF& box, const QString& text, const QFont& font,
                    const QColor& colour, double spacing, int maxLines = 0, Qt::Alignment alignment = Qt::AlignLeft);

}  // namespace dirida_zurudidor_design::paint
