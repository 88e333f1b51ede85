#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>

#include <functional>

class QPainter;

namespace dirida_zurudidor::guide_views {

// A soft drop shadow under what `body` draws: the drawing's coverage, blurred by
// `blur` points, in `colour`, moved by `offset`, then the drawing itself over it.
// `bounds` holds everything `body` draws, in the painter's coordinates.
struct DropShadow {
    QColor colour;
    double blur = 0;
    QPointF offset;
};

void drawWithShadow(QPainter& painter, const QRectF& bounds, const DropShadow& shadow,
                    const std::function<void(QPainter&)>& body);

// Only the shadow a rounded rectangle casts. The blurred image is made once per
// size, radius, shadow and pixel ratio and then reused, so a picture redrawn
// every frame does not blur again.
void drawRoundedShadow(QPainter& painter, const QRectF& rect, double radius, const DropShadow& shadow);

}  // namespace dirida_zurudidor::guide_views
