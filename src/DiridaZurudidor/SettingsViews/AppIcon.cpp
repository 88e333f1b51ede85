#include "DiridaZurudidor/SettingsViews/AppIcon.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>

#include "DiridaZurudidorDesign/MacColor.h"
#include "DiridaZurudidorDesign/MacFont.h"

namespace dirida_zurudidor::settings_views {

namespace design = dirida_zurudidor_design;

QPixmap appIcon(const QString& bundleID, int size) {
    if (bundleID.isEmpty() || !QIcon::hasThemeIcon(bundleID)) {
        return {};
    }
    // The theme keeps its own cache, so a page of icons is not read again on each drawing.
    return QIcon::fromTheme(bundleID).pixmap(size, size);
}

void drawAppIcon(QPainter& painter, const QRectF& box, const QString& bundleID, const QString& name) {
    const QPixmap icon = appIcon(bundleID, static_cast<int>(std::ceil(box.width())));
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!icon.isNull()) {
        painter.drawPixmap(box, icon, QRectF(icon.rect()));
    } else {
        QPainterPath square;
        square.addRoundedRect(box, box.width() * 0.22, box.height() * 0.22);
        painter.fillPath(square, design::MacColor::rgb(58, 58, 64));
        painter.setPen(design::MacColor::text());
        painter.setFont(design::macFont(box.height() * 0.46, 500));
        painter.drawText(box, Qt::AlignCenter, name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper());
    }
    painter.restore();
}

}  // namespace dirida_zurudidor::settings_views
