#pragma once

#include <QGraphicsEffect>
#include <QImage>
#include <QPixmap>

#include <optional>

#include "DiridaZurudidorCore/MacMotion.h"

namespace dirida_zurudidor_design {

// Blurs a premultiplied image in place with three box passes each way (close to a
// Gaussian of the given radius in pixels).
void boxBlur(QImage& image, double radius);

// The one effect of the motion layer: draws a widget at a pose (opacity, downward
// offset, blur, scale about its centre). While a widget leaves it draws the picture
// taken when leaving began, top-aligned and cut at the widget's shrinking height.
class MotionEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    explicit MotionEffect(QObject* parent = nullptr);

    void setPose(const dirida_zurudidor_core::MacMotion::Pose& pose);
    const dirida_zurudidor_core::MacMotion::Pose& pose() const { return pose_; }
    // Freezes the picture of the source (for leaving); none draws the live source again.
    void freeze(std::optional<QPixmap> picture);

    QRectF boundingRectFor(const QRectF& sourceRect) const override;

protected:
    void draw(QPainter* painter) override;

private:
    void settle();

    dirida_zurudidor_core::MacMotion::Pose pose_;
    std::optional<QPixmap> frozen_;
};

}  // namespace dirida_zurudidor_design
