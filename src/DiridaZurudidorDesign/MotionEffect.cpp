/*
 * Draws a widget faded, shifted, blurred or scaled by rendering it to a picture first and painting
 * that picture back. setPose and freeze store what to show, then settle switches the effect on
 * only when the pose isn't at rest or a picture is frozen; draw reads both. The blur works on a
 * half-size copy through boxBlur, which runs the rows and then the columns through boxLine, three
 * times over.
 */
#include "DiridaZurudidorDesign/MotionEffect.h"

#include <QPainter>

#include <cmath>
#include <vector>

namespace dirida_zurudidor_design {

namespace {

// One box pass over a line of premultiplied pixels (stride in pixels).
void boxLine(QRgb* line, int length, int stride, int r, std::vector<QRgb>& scratch) {
    // The line is read from a copy, because pixels already overwritten are still needed when they
    // leave the window.
    scratch.resize(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) {
        scratch[static_cast<std::size_t>(i)] = line[i * stride];
    }
    const int window = 2 * r + 1;
    long sums[4] = {0, 0, 0, 0};
    auto add = [&](QRgb p, int sign) {
        sums[0] += sign * qAlpha(p);
        sums[1] += sign * qRed(p);
        sums[2] += sign * qGreen(p);
        sums[3] += sign * qBlue(p);
    };
    // Pixels past either end count as transparent and the divisor stays the full window, so edges
    // fade out: with r = 1 a lone alpha of 90 becomes 30, 30, 30.
    auto at = [&](int i) { return i < 0 || i >= length ? QRgb(0) : scratch[static_cast<std::size_t>(i)]; };
    for (int i = -r; i <= r; ++i) {
        add(at(i), 1);
    }
    for (int i = 0; i < length; ++i) {
        line[i * stride] = qRgba(static_cast<int>(sums[1] / window), static_cast<int>(sums[2] / window),
                                 static_cast<int>(sums[3] / window), static_cast<int>(sums[0] / window));
        // At each i the sums cover i - r to i + r; one pixel leaves and one enters, so the cost
        // per pixel doesn't grow with r.
        add(at(i - r), -1);
        add(at(i + r + 1), 1);
    }
}

}  // namespace

void boxBlur(QImage& image, double radius) {
    if (!(radius > 0.5) || image.isNull()) {
        return;
    }
    // Averaging needs premultiplied colour, else the hidden colour of transparent pixels would
    // bleed into their neighbours; the stride below also relies on four bytes a pixel.
    if (image.format() != QImage::Format_ARGB32_Premultiplied) {
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    // Three boxes of this size have about the spread of a Gaussian of `radius`.
    const int r = std::max(1, static_cast<int>(std::lround(radius / 1.7)));
    std::vector<QRgb> scratch;
    const int w = image.width();
    const int h = image.height();
    auto* bits = reinterpret_cast<QRgb*>(image.bits());
    const int stride = static_cast<int>(image.bytesPerLine() / 4);
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            boxLine(bits + static_cast<std::ptrdiff_t>(y) * stride, w, 1, r, scratch);
        }
        for (int x = 0; x < w; ++x) {
            boxLine(bits + x, h, stride, r, scratch);
        }
    }
}

MotionEffect::MotionEffect(QObject* parent) : QGraphicsEffect(parent) { settle(); }

void MotionEffect::setPose(const dirida_zurudidor_core::MacMotion::Pose& pose) {
    if (pose == pose_) {
        return;
    }
    pose_ = pose;
    settle();
    // Blur and offset change the area the effect covers, and Qt has to be told of it.
    updateBoundingRect();
    update();
}

void MotionEffect::settle() {
    // At rest and live the effect steps aside: the widget then paints as it would
    // without it, and an effect of its own below it (a faded tile) still draws.
    setEnabled(frozen_.has_value() || !(pose_ == dirida_zurudidor_core::MacMotion::Pose::rest()));
}

void MotionEffect::freeze(std::optional<QPixmap> picture) {
    frozen_ = std::move(picture);
    settle();
    update();
}

QRectF MotionEffect::boundingRectFor(const QRectF& sourceRect) const {
    // A blur of 4 with an offset of 10 widens the source by 8 on each side and by 18 below; an
    // upward offset adds nothing.
    const double pad = std::ceil(pose_.blur * 2);
    return sourceRect.adjusted(-pad, -pad, pad, pad + std::max(0.0, pose_.offsetY));
}

void MotionEffect::draw(QPainter* painter) {
    const bool atRest = pose_ == dirida_zurudidor_core::MacMotion::Pose::rest();
    if (atRest && !frozen_) {
        drawSource(painter);
        return;
    }
    if (pose_.opacity <= 0) {
        return;
    }
    QPoint offset;
    QPixmap picture;
    QRectF clip;
    if (frozen_) {
        picture = *frozen_;
        clip = sourceBoundingRect(Qt::LogicalCoordinates);
    } else {
        picture = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::PadToEffectiveBoundingRect);
    }
    if (picture.isNull()) {
        return;
    }
    QImage image = picture.toImage();
    // Taken before the picture is halved, so the smaller image is later stretched back over this
    // size.
    const QSizeF logical = QSizeF(image.size()) / image.devicePixelRatio();
    if (pose_.blur > 0.5) {
        // A blurred picture loses nothing at half its resolution, and costs a quarter.
        const double dpr = image.devicePixelRatio();
        image = image.scaled(std::max(1, image.width() / 2), std::max(1, image.height() / 2), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
        // The blur is in logical pixels and the image is now at half its device pixels: 6 at a
        // ratio of 2 is 12, halved to 6.
        boxBlur(image, pose_.blur * dpr / 2);
    }
    painter->save();
    painter->setOpacity(painter->opacity() * pose_.opacity);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    if (frozen_) {
        // Set before the translation, so the cut stays at the widget's bounds while the picture
        // moves.
        painter->setClipRect(clip);
    }
    const QPointF centre = QPointF(offset) + QPointF(logical.width() / 2, logical.height() / 2);
    painter->translate(0, pose_.offsetY);
    if (pose_.scale != 1) {
        painter->translate(centre);
        painter->scale(pose_.scale, pose_.scale);
        painter->translate(-centre);
    }
    painter->drawImage(QRectF(QPointF(offset), logical), image);
    painter->restore();
}

}  // namespace dirida_zurudidor_design
