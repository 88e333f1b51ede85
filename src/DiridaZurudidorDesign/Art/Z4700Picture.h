#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

#include "DiridaZurudidorDesign/Art/Z4700Desk.h"

class QPainter;

namespace dirida_zurudidor_design {

// Where live content goes on a display face: a rectangle in view points whose
// width is the face's width and whose height keeps the display's aspect, and
// the transform that lays it onto the face's corners.
struct Z4700Screen {
    QRectF rect;
    QTransform transform;

    // Corners top left, top right, bottom right, bottom left in view points and
    // the display's size in millimetres. Degenerate input gives the zero
    // rectangle with the identity transform.
    static Z4700Screen fitting(const std::vector<QPointF>& corners, QSizeF mm);

    bool operator==(const Z4700Screen&) const = default;
};

// How the caller dresses a display face.
struct Z4700Dress {
    std::optional<Z4700Colour> bg;
    double dim = 0;
    std::optional<double> glare;
    // Draws live content; the painter is already transformed onto the face.
    std::function<void(QPainter&, const Z4700Screen&)> screen;
};

// One scene of a desk placed in a view: raw point p lands on offset + scale * p.
struct Z4700Picture {
    Z4700SceneKind kind = Z4700SceneKind::pair;
    QSizeF view;
    double cornerRadius = 0;
    double scale = 1;
    QPointF offset;
    // Shared with the process-wide desk: building a picture copies no art.
    std::shared_ptr<const Z4700Desk> desk;

    QTransform transform() const { return QTransform(scale, 0, 0, scale, offset.x(), offset.y()); }

    // Paints the scene; a scene missing from the desk paints nothing at all.
    // The painter's state is restored before returning. With no floor the
    // environment's finish is used.
    static void draw(QPainter& painter, const Z4700Picture& picture, const Z4700Dress& computer,
                     const std::vector<Z4700Dress>& ipads, std::optional<double> compOpacity,
                     bool hideCompShadows, std::optional<Z4700Floor> floor,
                     Z4700Floor environmentFloor = Z4700Floor::orange);

    // The cable port of iPad i in view points; the offset itself when the
    // scene is missing or i is out of range.
    QPointF portPoint(int i) const;

    // The floor colours for a finish: the desk's own, or the palette's with
    // the standard band.
    static Z4700FloorColours floorColours(const Z4700Desk& desk, Z4700Floor finish);
};

}  // namespace dirida_zurudidor_design
