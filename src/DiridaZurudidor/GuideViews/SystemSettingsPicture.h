#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <map>

#include "DiridaZurudidorCore/PermissionGuides.h"

class QPainter;

namespace dirida_zurudidor::guide_views {

// A small drawn settings pane, made only of shapes, text and the brand mark: a
// window with its title bar, a list of three application rows with switches
// (this program's in the middle), optionally the add/remove bar under the list
// and optionally a pointer that travels to this program's switch and turns it
// on. It keeps no state and runs no timer: each phase maps to one drawing.
struct SystemSettingsPicture {
    using Phase = dirida_zurudidor_core::AccessibilityHowToTimeline::Phase;

    // Marks of the elements a host may find in the picture.
    enum Mark : int { appSwitch = 3, removeCell = 4, addCell = 5 };

    Phase phase = dirida_zurudidor_core::AccessibilityHowToTimeline::Rest{};
    bool dark = false;
    QString pane;
    bool selected = false;
    bool showsAddRemove = false;
    bool showsPointer = false;
    QString appName;

    QSizeF size() const;
    // Where each marked element lies, in the picture's coordinates.
    std::map<int, QRectF> marks() const;
    // Draws the picture with its top-left corner at the painter's origin, with
    // its own shadow (which spreads beyond size() by about 24 points below).
    void draw(QPainter& painter) const;
};

// The drawn switch of a settings row, 26 x 15: `on` 0 is off, 1 is on.
void drawSettingsSwitch(QPainter& painter, const QPointF& topLeft, double on, const QColor& blue,
                        const QColor& trackOff, bool outlined);

// The pointer's outline stretched into `rect` (its tip at the top-left corner).
QPainterPath pointerArrow(const QRectF& rect);

}  // namespace dirida_zurudidor::guide_views
