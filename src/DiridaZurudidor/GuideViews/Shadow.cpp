/*
 * Casts soft shadows by drawing into an offscreen layer, recolouring its coverage and blurring it.
 * drawWithShadow() does this on every call and then paints the layer itself on top, while
 * drawRoundedShadow() paints the shadow alone and keeps the blurred image in a static map. That
 * map is shared by all callers without a lock, so the calls belong on one thread.
 */
#include "DiridaZurudidor/GuideViews/Shadow.h"

#include <QImage>
#include <QPaintDevice>
#include <QPainter>

#include <cmath>
#include <map>
#include <tuple>

#include "DiridaZurudidorDesign/MotionEffect.h"

namespace dirida_zurudidor::guide_views {

namespace {

// Coverage of what `body` draws within `area`, as an image at the painter's pixel ratio.
QImage layerOf(const QRectF& area, double ratio, const std::function<void(QPainter&)>& body) {
    // Sized in device pixels, rounded up so that a fraction is not cut off: 40.5 points take 41
    // pixels at ratio 1 and 81 at ratio 2.
    QImage layer(static_cast<int>(std::ceil(area.width() * ratio)), static_cast<int>(std::ceil(area.height() * ratio)),
                 QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    QPainter inner(&layer);
    inner.setRenderHint(QPainter::Antialiasing);
    inner.setRenderHint(QPainter::TextAntialiasing);
    inner.setRenderHint(QPainter::SmoothPixmapTransform);
    // Lets the body draw in its caller's coordinates, with the area's corner landing on the
    // image's first pixel.
    inner.translate(-area.topLeft());
    body(inner);
    return layer;
}

// The layer's coverage in the shadow's colour, blurred.
QImage castOf(const QImage& layer, const QRectF& area, const DropShadow& shadow, double ratio) {
    QImage cast = layer;
    {
        // The inner scope ends this painter before the blur works on the pixels.
        QPainter tint(&cast);
        // SourceIn keeps the layer's coverage and replaces its colour; the shadow's own alpha
        // multiplies in.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(QRectF(0, 0, area.width(), area.height()), shadow.colour);
    }
    dirida_zurudidor_design::boxBlur(cast, shadow.blur * ratio);
    cast.setDevicePixelRatio(ratio);
    return cast;
}

double ratioOf(const QPainter& painter) {
    return painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
}

// Margin on each side for the blur to fade out in: a blur of 12 gives 25 points, 1.5 gives 4.
double roomFor(const DropShadow& shadow) { return std::ceil(shadow.blur * 2 + 1); }

}  // namespace

void drawRoundedShadow(QPainter& painter, const QRectF& rect, double radius, const DropShadow& shadow) {
    using Key = std::tuple<double, double, double, double, QRgb, double>;
    static std::map<Key, QImage> made;
    const double ratio = ratioOf(painter);
    const double room = roomFor(shadow);
    // Position and offset are left out, as they only matter when the image is drawn; equal
    // rectangles in different places share one entry.
    const Key key{rect.width(), rect.height(), radius, shadow.blur, shadow.colour.rgba(), ratio};
    auto found = made.find(key);
    if (found == made.end()) {
        // A handful of sizes are ever drawn; keep the cache from growing without end all the same.
        if (made.size() > 32) {
            made.clear();
        }
        const QRectF area(-room, -room, rect.width() + 2 * room, rect.height() + 2 * room);
        const QImage layer = layerOf(area, ratio, [&rect, radius](QPainter& p) {
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            p.drawRoundedRect(QRectF(QPointF(0, 0), rect.size()), radius, radius);
        });
        found = made.emplace(key, castOf(layer, area, shadow, ratio)).first;
    }
    painter.drawImage(rect.topLeft() + QPointF(-room, -room) + shadow.offset, found->second);
}

void drawWithShadow(QPainter& painter, const QRectF& bounds, const DropShadow& shadow,
                    const std::function<void(QPainter&)>& body) {
    const double ratio = ratioOf(painter);
    const double room = roomFor(shadow);
    const QRectF area = bounds.adjusted(-room, -room, room, room);
    const QImage layer = layerOf(area, ratio, body);
    painter.drawImage(area.topLeft() + shadow.offset, castOf(layer, area, shadow, ratio));
    painter.drawImage(area.topLeft(), layer);
}

}  // namespace dirida_zurudidor::guide_views
