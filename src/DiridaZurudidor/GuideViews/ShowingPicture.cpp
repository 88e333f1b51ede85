/*
 * Paints the still desk picture in a widget of fixed size. pictureRect() is the one source of
 * geometry: sizeHint() adds the shadow's margins around its size, and paintEvent() moves the
 * origin to its corner, so the picture and its shadow stay within the widget's layout.
 */
#include "DiridaZurudidor/GuideViews/ShowingPicture.h"

#include <QPainter>
#include <QPainterPath>

#include "DiridaZurudidor/GuideViews/AccessibilityHowTo.h"
#include "DiridaZurudidor/GuideViews/Shadow.h"
#include "DiridaZurudidor/Panel/PermissionGuide.h"
#include "DiridaZurudidorDesign/Art/MacLinkArt.h"

namespace dirida_zurudidor::guide_views {

ShowingPicture::ShowingPicture(QWidget* parent) : DesignWidget(parent) {
    // The label is passed with its length, so no terminating null is relied on.
    setAccessibleName(
        QString::fromUtf8(panel::GuideCard::showingPictureLabel.data(),
                          static_cast<qsizetype>(panel::GuideCard::showingPictureLabel.size())));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QRectF ShowingPicture::pictureRect() const {
    // The height is the one without the add and remove bar.
    const QMargins room = AccessibilityHowTo::shadowRoom;
    return {static_cast<double>(room.left()), static_cast<double>(room.top()), panel::SettingsPicture::width,
            panel::SettingsPicture::height(false)};
}

QSize ShowingPicture::sizeHint() const {
    const QRectF picture = pictureRect();
    return QSize(static_cast<int>(picture.width()), static_cast<int>(picture.height()))
        .grownBy(AccessibilityHowTo::shadowRoom);
}

void ShowingPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = pictureRect();
    painter.translate(frame.topLeft());
    const QRectF local(QPointF(0, 0), frame.size());
    // The same shadow as the settings-pane picture's, then the desk within rounded corners.
    drawRoundedShadow(painter, local, cornerRadius, {QColor(0, 0, 0, 115), 12, {0, 8}});
    QPainterPath corners;
    corners.addRoundedRect(local, cornerRadius, cornerRadius);
    // The clip comes after the shadow, which lies mostly outside the rounded corners and would be
    // cut away by it.
    painter.setClipPath(corners);
    dirida_zurudidor_design::MacLinkArt::drawShowingDesk(painter, local.size());
}

}  // namespace dirida_zurudidor::guide_views
