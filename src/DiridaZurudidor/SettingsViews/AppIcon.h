#pragma once

#include <QPixmap>
#include <QString>

class QPainter;
class QRectF;

namespace dirida_zurudidor::settings_views {

// An application's icon from the desktop's icon theme by its id, at a size in
// device-independent pixels; a null pixmap when the theme has none.
QPixmap appIcon(const QString& bundleID, int size);

// The icon in `box`, or, without one, the first letter of the name on a quiet
// square, so every app has a face.
void drawAppIcon(QPainter& painter, const QRectF& box, const QString& bundleID, const QString& name);

}  // namespace dirida_zurudidor::settings_views
