#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <QImage>
#include <QPainter>

#include <QApplication>
#include <QDateTime>
#include <QTimer>

#include <gtest/gtest.h>

#include "DiridaZurudidorDesign/Art/MacLinkArt.h"
#include "GoldenImage.h"

namespace dirida_zurudidor_design {
namespace {

TEST(MacLinkArt, RingsFollowEachOtherAndFadeOut) {
    // The still picture's time: radii in bases and opacities.
    const auto still = MacLinkArt::rings(0.9, 10);
    const MacLinkArt::Ring expected[] = {{18.551, 0.1358}, {7.848, 0.5572}, {22, 0}};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(still[k].radius, expected[k].radius, 1e-3) << k;
        EXPECT_NEAR(still[k].opacity, expected[k].opacity, 1e-4) << k;
    }
    // A ring starts at 0.6 base, fully visible, and is gone at 1.68 s of its 2.4 s cycle.
    EXPECT_EQ(MacLinkArt::rings(0, 10)[0], (MacLinkArt::Ring{6, 0.63}));
    EXPECT_EQ(MacLinkArt::rings(1.68, 10)[0], (MacLinkArt::Ring{22, 0}));
    EXPECT_EQ(MacLinkArt::rings(2.3, 10)[0], (MacLinkArt::Ring{22, 0}));
    for (const double t : {0.0, 0.35, 0.9, 1.7, -0.1, -5.3}) {
        SCOPED_TRACE(t);
        const auto now = MacLinkArt::rings(t, 10);
        const auto cycle = MacLinkArt::rings(t + 2.4, 10);
        const auto next = MacLinkArt::rings(t + 0.8, 10);
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(cycle[k].radius, now[k].radius, 1e-9);
            EXPECT_NEAR(cycle[k].opacity, now[k].opacity, 1e-9);
        }
        // Each ring is the one before it, 0.8 s later.
        for (std::size_t k = 0; k + 1 < 3; ++k) {
            EXPECT_NEAR(next[k + 1].radius, now[k].radius, 1e-9);
        }
    }
    // Not a number: every ring at its start.
    for (const auto& ring : MacLinkArt::rings(std::numeric_limits<double>::quiet_NaN(), 10)) {
        EXPECT_EQ(ring, (MacLinkArt::Ring{6, 0.63}));
    }
    // Seconds since 2001 are large; the cycle still lands where it should.
    EXPECT_NEAR(MacLinkArt::rings(2.4 * 300000000 + 0.9, 1)[0].radius, 1.8551, 1e-3);
}

TEST(MacLinkArt, PictureFitsTheSceneToEightyEightPercent) {
    for (const auto& [route, kind] : {std::pair{std::optional<ReceiverRoute>{}, Z4700SceneKind::pair},
                                      std::pair{std::optional{ReceiverRoute::usb}, Z4700SceneKind::pairIn},
                                      std::pair{std::optional{ReceiverRoute::wifi}, Z4700SceneKind::pair}}) {
        for (const QSizeF size : {QSizeF(320, 200), QSizeF(100, 400)}) {
            const Z4700Picture picture = MacLinkArt::picture(route, size);
            EXPECT_EQ(picture.kind, kind);
            EXPECT_EQ(picture.cornerRadius, 0);
            EXPECT_EQ(picture.view, size);
            const QRectF placed = picture.transform().mapRect(picture.desk->scene(kind)->bounds);
            EXPECT_NEAR(placed.center().x(), size.width() / 2, 1e-9);
            EXPECT_NEAR(placed.center().y(), size.height() / 2, 1e-9);
            // The tighter direction is filled to 88 %, the other no further.
            EXPECT_NEAR(std::max(placed.width() / size.width(), placed.height() / size.height()), 0.88, 1e-9);
        }
    }
}

QImage blank(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The columns and rows that hold any painted pixel.
QRect paintedArea(const QImage& image) {
    QRect area;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0) {
                area |= QRect(x, y, 1, 1);
            }
        }
    }
    return area;
}

TEST(MacLinkArt, EmptyCanvasDrawsNothing) {
    for (const QSizeF size : {QSizeF(0, 50), QSizeF(50, 0), QSizeF(-5, 50)}) {
        QImage image = blank(QSize(50, 50));
        QPainter painter(&image);
        MacLinkArt::drawFrame(painter, std::nullopt, size, 0.9);
        painter.end();
        EXPECT_TRUE(paintedArea(image).isEmpty());
    }
}

TEST(MacLinkArt, NarrowIPadStillGetsAReadableMarkAndRings) {
    QImage mark = blank(QSize(100, 100));
    QPainter markPainter(&mark);
    MacLinkArt::drawWifiMark(markPainter, QRectF(45, 60, 10, 10));
    markPainter.end();
    // Base 11: the widest arc is 2 x 0.72 x 1.15 x 11 = 18.2 across plus its 1.76 line.
    const QRect area = paintedArea(mark);
    EXPECT_GE(area.width(), 18);
    EXPECT_LE(area.width(), 22);
    EXPECT_LE(area.bottom(), 53);  // it stands above the box's top minus 7

    QImage rings = blank(QSize(100, 100));
    QPainter ringPainter(&rings);
    MacLinkArt::drawRipples(ringPainter, QPointF(50, 50), QRectF(45, 45, 10, 10), 0.9);
    ringPainter.end();
    // Base 4: the widest visible ring at t = 0.9 has radius 1.8551 x 4.
    const QRect ringArea = paintedArea(rings);
    EXPECT_NEAR(ringArea.width(), 2 * 1.8551 * 4 + 1, 2);
}

TEST(MacLinkArt, IPadScreenDotsFollowTheWidth) {
    QImage image = blank(QSize(260, 100));
    QPainter painter(&image);
    MacLinkArt::paintIPadScreen(painter, QRectF(0, 0, 260, 100), 1);
    painter.end();
    // step 10, dots of radius 1 at 7.5, 17.5, ... in both directions.
    EXPECT_GT(qAlpha(image.pixel(7, 7)), 100);
    EXPECT_GT(qAlpha(image.pixel(257, 97)), 100);
    EXPECT_EQ(qAlpha(image.pixel(12, 12)), 0);
    QImage none = blank(QSize(10, 10));
    QPainter nonePainter(&none);
    MacLinkArt::paintIPadScreen(nonePainter, QRectF(0, 0, 0, 10), 1);
    nonePainter.end();
    EXPECT_TRUE(paintedArea(none).isEmpty());
}

TEST(MacLinkArt, ClockCountsSecondsSinceTwoThousandOne) {
    const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    EXPECT_NEAR(MacLinkArt::referenceSeconds(), static_cast<double>(reference.secsTo(QDateTime::currentDateTimeUtc())), 5);
}

TEST(MacLinkArt, IPadDotRadiusIsATenthOfTheStepToTwoDecimals) {
    EXPECT_DOUBLE_EQ(MacLinkArt::ipadDotRadius(260), 1);
    EXPECT_DOUBLE_EQ(MacLinkArt::ipadDotRadius(26 * 1.234), 0.12);
    EXPECT_DOUBLE_EQ(MacLinkArt::ipadDotRadius(26 * 1.26), 0.13);
    EXPECT_DOUBLE_EQ(MacLinkArt::ipadDotRadius(0), 0);
}

// The screens' live content at a size where every piece shows.
TEST(MacLinkArt, ScreenContentGoldens) {
    for (const bool lit : {false, true}) {
        QImage image = blank(QSize(352, 248));
        QPainter painter(&image);
        MacLinkArt::paintMacScreen(painter, lit, QRectF(0, 0, 352, 248));
        painter.end();
        // Tight: the pieces are small against the whole screen.
        EXPECT_TRUE(testing::matchesGolden(image, lit ? QStringLiteral("link-art-mac-screen-lit") : QStringLiteral("link-art-mac-screen"),
                                           {2, 0.0001}));
    }
    QImage ipad = blank(QSize(265, 199));
    ipad.fill(QColor(27, 28, 31));
    QPainter painter(&ipad);
    MacLinkArt::paintIPadScreen(painter, QRectF(0.5, 0.5, 264, 198), 0.3);
    painter.end();
    EXPECT_TRUE(testing::matchesGolden(ipad, QStringLiteral("link-art-ipad-screen"), {2, 0.0001}));
}

QImage rendered(MacLinkArtView& view) {
    QImage image = blank(view.size());
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

bool timerRunning(const MacLinkArtView& view) {
    const auto* timer = view.findChild<QTimer*>();
    return timer != nullptr && timer->isActive();
}

TEST(MacLinkArtView, AnimatesOnlyWhileUnconnectedAndTheDesktopAllowsMotion) {
    MacLinkArtView view;
    view.resize(160, 100);
    view.show();
    double now = 0.9;
    view.setClock([&] { return now; });
    EXPECT_TRUE(view.animating());
    EXPECT_TRUE(timerRunning(view));
    // A frame each time the fastest ring grows by a screen pixel, which a larger picture's
    // rings do sooner; at most 30 a second.
    const QTimer* timer = view.findChild<QTimer*>();
    EXPECT_NEAR(timer->interval() / 1000.0,
                MacLinkArt::ripplesFrameInterval(QSizeF(160, 100), view.devicePixelRatioF()), 0.001);
    const int smallInterval = timer->interval();
    view.resize(2400, 800);
    EXPECT_LT(timer->interval(), smallInterval);
    EXPECT_GE(timer->interval() * 30, 1000);
    view.resize(160, 100);
    const QImage atStillTime = rendered(view);
    now = 0.3;
    const QImage later = rendered(view);
    EXPECT_NE(atStillTime, later);

    DesignEnvironment reduced;
    reduced.systemReduceMotion = true;
    view.setEnvironment(reduced);
    EXPECT_FALSE(view.animating());
    EXPECT_FALSE(timerRunning(view));
    EXPECT_EQ(rendered(view), atStillTime);  // frozen at 0.9 whatever the clock says
    // The application's own override is not consulted.
    DesignEnvironment overridden;
    overridden.reduceMotionOverride = true;
    view.setEnvironment(overridden);
    EXPECT_TRUE(view.animating());
    EXPECT_TRUE(timerRunning(view));

    view.setStill(true);
    EXPECT_FALSE(view.animating());
    EXPECT_FALSE(timerRunning(view));
    EXPECT_EQ(rendered(view), atStillTime);
    view.setStill(false);
    EXPECT_TRUE(timerRunning(view));
    view.setRoute(ReceiverRoute::wifi);
    EXPECT_FALSE(view.animating());
    EXPECT_FALSE(timerRunning(view));
    EXPECT_NE(rendered(view), atStillTime);
    view.setRoute(std::nullopt);
    EXPECT_TRUE(timerRunning(view));
    // Hidden, it draws nothing, so its frames stop; shown again they go on.
    view.hide();
    EXPECT_TRUE(view.animating());
    EXPECT_FALSE(timerRunning(view));
    EXPECT_FALSE(view.ticking());
    view.show();
    EXPECT_TRUE(view.ticking());
}

// A frame each time the fastest ring has grown by one screen pixel, 30 a second at most:
// unless the cap holds, no ring grows by more than a pixel from one frame to the next, and
// no frame is spent on much less than one.
TEST(MacLinkArt, TheRingsGrowAboutAScreenPixelAFrame) {
    struct Case {
        QSizeF size;
        double ratio;
        bool capped;
    };
    const Case cases[] = {
        {{520, 170}, 1, false},  // the settings window's picture
        {{520, 170}, 2, false},  // on a screen of twice the pixels
        {{160, 100}, 1, false},  // the smallest base
        {{60, 200}, 1.5, false},
        {{2400, 800}, 2, true},  // rings so fast that 30 frames a second are the most
        {{520, 170}, 0, false},  // an unknown ratio counts as one
    };
    for (const Case& c : cases) {
        const double interval = MacLinkArt::ripplesFrameInterval(c.size, c.ratio);
        const double base = MacLinkArt::ringBase(c.size);
        const double ratio = c.ratio > 0 ? c.ratio : 1;
        double largest = 0;
        for (double t = 0; t < 2.4; t += 0.001) {
            const auto before = MacLinkArt::rings(t, base);
            const auto after = MacLinkArt::rings(t + interval, base);
            for (std::size_t k = 0; k < before.size(); ++k) {
                // A ring seen growing, not one born again.
                if (before[k].opacity > 0 && after[k].radius >= before[k].radius) {
                    largest = std::max(largest, (after[k].radius - before[k].radius) * ratio);
                }
            }
        }
        const std::string name = std::to_string(c.size.width()) + "x" + std::to_string(c.size.height()) + " at " +
                                 std::to_string(c.ratio);
        EXPECT_GE(interval, 1.0 / 30 - 1e-12) << name;
        if (c.capped) {
            // The rings outrun a pixel a frame: the cap is what holds.
            EXPECT_DOUBLE_EQ(interval, 1.0 / 30) << name;
            EXPECT_GT(largest, 1.0) << name;
        } else {
            EXPECT_LE(largest, 1.0 + 1e-9) << name;
            EXPECT_GT(largest, 0.95) << name;
        }
    }
}

// Only the rings move: two moments of the unconnected picture differ only inside the
// square a frame draws again.
TEST(MacLinkArtView, TheRingsStayInsideTheSquareAFrameRedraws) {
    for (const QSize size : {QSize(160, 100), QSize(420, 170), QSize(60, 200)}) {
        const QRect bounds = MacLinkArt::ripplesBounds(QSizeF(size)).toAlignedRect();
        ASSERT_FALSE(bounds.isEmpty());
        EXPECT_LT(bounds.width() * bounds.height(), size.width() * size.height() / 2);
        const auto frameAt = [size](double t) {
            QImage image(size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            MacLinkArt::drawFrame(p, std::nullopt, QSizeF(size), t);
            return image;
        };
        const QImage first = frameAt(0.1);
        int changed = 0;
        for (const double t : {0.5, 0.9, 1.3, 1.7, 2.1}) {
            const QImage other = frameAt(t);
            for (int y = 0; y < size.height(); ++y) {
                for (int x = 0; x < size.width(); ++x) {
                    if (first.pixel(x, y) != other.pixel(x, y)) {
                        ++changed;
                        EXPECT_TRUE(bounds.contains(x, y)) << x << "," << y << " at " << t;
                    }
                }
            }
        }
        EXPECT_GT(changed, 0);
    }
    EXPECT_TRUE(MacLinkArt::ripplesBounds(QSizeF(0, 100)).isEmpty());
}

class CountingLinkArt : public MacLinkArtView {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* event) override {
        ++paints;
        MacLinkArtView::paintEvent(event);
    }
};

TEST(MacLinkArtView, RedrawsWhenItsInputsChange) {
    CountingLinkArt view;
    view.resize(160, 100);
    view.setStill(true);
    view.show();
    for (int i = 0; i < 100 && view.paints == 0; ++i) {
        QApplication::processEvents();
    }
    ASSERT_GT(view.paints, 0);
    const std::function<void()> changes[] = {
        [&] { view.setRoute(ReceiverRoute::usb); },
        [&] { view.setStill(false); },
        [&] { view.setClock([] { return 1.0; }); },
        [&] {
            DesignEnvironment e;
            e.systemReduceMotion = true;
            view.setEnvironment(e);
        },
    };
    for (const auto& change : changes) {
        // Nothing pending: without a change nothing is drawn.
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
        }
        view.paints = 0;
        QApplication::processEvents();
        ASSERT_EQ(view.paints, 0);
        change();
        QApplication::processEvents();
        EXPECT_GT(view.paints, 0);
    }
}

// While the rings move the desk under them is kept from frame to frame: every frame, also
// after a resize, is the picture drawn whole at that moment.
TEST(MacLinkArtView, AFrameIsThePictureDrawnWholeAtItsMoment) {
    MacLinkArtView view;
    double now = 0.3;
    view.setClock([&] { return now; });
    for (const QSize size : {QSize(160, 100), QSize(420, 170)}) {
        view.resize(size);
        for (const double t : {0.3, 1.1, 2.0}) {
            now = t;
            QImage whole = blank(size);
            QPainter painter(&whole);
            painter.setRenderHint(QPainter::Antialiasing);
            MacLinkArt::drawFrame(painter, std::nullopt, QSizeF(size), t);
            painter.end();
            const QImage frame = rendered(view);
            int differing = 0;
            for (int y = 0; y < size.height(); ++y) {
                for (int x = 0; x < size.width(); ++x) {
                    const QColor a = frame.pixelColor(x, y);
                    const QColor b = whole.pixelColor(x, y);
                    const int most = std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                               std::abs(a.blue() - b.blue()), std::abs(a.alpha() - b.alpha())});
                    differing += most > 2 ? 1 : 0;
                }
            }
            EXPECT_EQ(differing, 0) << size.width() << "x" << size.height() << " at " << t;
        }
    }
}

}  // namespace
}  // namespace dirida_zurudidor_design
