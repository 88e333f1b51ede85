/*
 * Draws the desk scenes and the link art into transparent images and compares each with a stored
 * picture by name. The names are put together from scene, floor or route, so a renamed value looks
 * for another picture. Each painter is ended before its image is compared.
 */
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "DiridaZurudidorDesign/Art/MacLinkArt.h"
#include "DiridaZurudidorDesign/Art/Z4700Picture.h"
#include "GoldenImage.h"

namespace dirida_zurudidor_design {
namespace {

using testing::matchesGolden;

// A new QImage has undefined pixels, so the fill is needed for a repeatable comparison.
QImage canvas(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A scene fitted to the canvas as the link art fits its own.
Z4700Picture fitted(Z4700SceneKind kind, QSize size) {
    const auto& desk = Z4700Desk::shared();
    const QRectF b = desk->scene(kind)->bounds;
    // The tighter direction sets the scale and the offset centres the bounds. Bounds of 0, 0, 100,
    // 50 on 360 x 260 give min(3.384, 4.888) = 3.384 and an offset of 180 - 169.2 = 10.8 across
    // and 130 - 84.6 = 45.4 down.
    const double s = std::min(0.94 * size.width() / b.width(), 0.94 * size.height() / b.height());
    return {kind, QSizeF(size), 12, s, QPointF(size.width() / 2.0 - s * b.center().x(), size.height() / 2.0 - s * b.center().y()),
            desk};
}

TEST(DeskGolden, EachSceneOnEachFloor) {
    const QSize size(360, 260);
    for (const Z4700SceneKind kind : allZ4700SceneKinds) {
        for (const Z4700Floor floor : allZ4700Floors) {
            QImage image = canvas(size);
            QPainter painter(&image);
            Z4700Picture::draw(painter, fitted(kind, size), {}, {}, std::nullopt, false, floor);
            painter.end();
            EXPECT_TRUE(matchesGolden(image, "desk-" + rawValue(kind) + "-" + rawValue(floor)));
        }
    }
}

// The cabled scenes and the cabled link art at twice the pixels, where the cable's way
// behind the display, along the desk and up to the plug can be seen.
TEST(DeskGolden, CabledPicturesAtTwiceThePixels) {
    const QSize size(360, 260);
    for (const Z4700SceneKind kind : {Z4700SceneKind::pairIn, Z4700SceneKind::pairOut}) {
        QImage image = canvas(size * 2);
        // With the ratio at 2 the painter still works in 360 x 260 units on 720 x 520 pixels, so
        // the scene is fitted to the plain size. It must be set before the painter begins.
        image.setDevicePixelRatio(2);
        QPainter painter(&image);
        Z4700Picture::draw(painter, fitted(kind, size), {}, {}, std::nullopt, false, Z4700Floor::orange);
        painter.end();
        EXPECT_TRUE(matchesGolden(image, "desk-" + rawValue(kind) + "-orange@2x"));
    }
    QImage art = canvas(QSize(320, 200) * 2);
    art.setDevicePixelRatio(2);
    QPainter painter(&art);
    MacLinkArt::drawFrame(painter, ReceiverRoute::usb, QSizeF(320, 200), MacLinkArt::stillTime);
    painter.end();
    EXPECT_TRUE(matchesGolden(art, QStringLiteral("link-art-usb@2x")));
}

TEST(DeskGolden, LinkArtForEachRoute) {
    const QSize size(320, 200);
    const std::pair<std::optional<ReceiverRoute>, const char*> routes[] = {
        {std::nullopt, "none"}, {ReceiverRoute::usb, "usb"}, {ReceiverRoute::wifi, "wifi"}};
    for (const auto& [route, name] : routes) {
        QImage image = canvas(size);
        QPainter painter(&image);
        // A fixed moment keeps the moving rings of the unconnected picture the same in each run.
        MacLinkArt::drawFrame(painter, route, QSizeF(size), MacLinkArt::stillTime);
        painter.end();
        EXPECT_TRUE(matchesGolden(image, QStringLiteral("link-art-") + QString::fromLatin1(name)));
    }
}

}  // namespace
}  // namespace dirida_zurudidor_design
