// links: DiridaZurudidorDesign
// Drawing the design system into an image, as a window repaint does: one full panel of
// controls per frame (a 60 Hz frame is 16.7 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QLayout>
#include <QPainter>

#include <memory>

#include "DiridaZurudidorDesign/Arrival.h"
#include "DiridaZurudidorDesign/Art/MacLinkArt.h"
#include "DiridaZurudidorDesign/Art/Z4700Picture.h"
#include "DiridaZurudidorDesign/MacFont.h"
#include "DiridaZurudidorDesign/MotionEffect.h"
#include "DiridaZurudidorDesign/Specimens.h"

namespace {

using namespace dirida_zurudidor_design;

// Qt wants one application object; it is made on first use, without a display.
void ensureApplication() {
    static std::unique_ptr<QApplication> app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "bench_design_draw";
        static char* argv[] = {name, nullptr};
        auto made = std::make_unique<QApplication>(argc, argv);
        MacFont::loadApplicationFonts();
        return made;
    }();
}

std::unique_ptr<WindowSurface> shownPanel(MenuGlass glass) {
    auto panel = specimenPanel(glass);
    panel->show();
    panel->layout()->activate();
    return panel;
}

QImage frameFor(const QWidget& widget, double scale) {
    QImage image((QSizeF(widget.size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(3780);
    return image;
}

void BM_DrawPanel(benchmark::State& state) {
    ensureApplication();
    const auto glass = state.range(0) == 0 ? MenuGlass::solid : MenuGlass::liquid;
    const double scale = static_cast<double>(state.range(1));
    auto panel = shownPanel(glass);
    QImage image = frameFor(*panel, scale);
    for (auto _ : state) {
        renderInto(*panel, image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["widgets"] = static_cast<double>(panel->findChildren<QWidget*>().size());
    state.SetLabel(QStringLiteral("%1x%2 px").arg(image.width()).arg(image.height()).toStdString());
}
BENCHMARK(BM_DrawPanel)->ArgsProduct({{0, 1}, {1, 2}})->Unit(benchmark::kMillisecond);

// The same panel in the middle of an arrival: every block drawn through the motion
// layer with a blur, an offset and a fade (the costliest frames of a page switch).
void BM_DrawPanelArriving(benchmark::State& state) {
    ensureApplication();
    auto panel = shownPanel(MenuGlass::solid);
    for (int i = 0; i < panel->layout()->count(); ++i) {
        if (QWidget* block = panel->layout()->itemAt(i)->widget()) {
            motionEffect(block)->setPose({0.5, 5, 2, 1});
        }
    }
    QImage image = frameFor(*panel, 1);
    for (auto _ : state) {
        renderInto(*panel, image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_DrawPanelArriving)->Unit(benchmark::kMillisecond);

}  // namespace

// The desk illustration: one scene of the carried art painted whole into an image per
// frame, as the link art's canvas does (the link art redraws at most 30 times a second).
void BM_DrawDeskScene(benchmark::State& state) {
    ensureApplication();
    const auto kind = static_cast<Z4700SceneKind>(state.range(0));
    const double scale = static_cast<double>(state.range(1));
    const QSize size(360, 240);
    QImage image((QSizeF(size) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    const auto& desk = Z4700Desk::shared();
    const QRectF b = desk->scene(kind)->bounds;
    const double s = std::min(0.88 * size.width() / b.width(), 0.88 * size.height() / b.height());
    const Z4700Picture picture{kind, QSizeF(size), 12, s,
                               QPointF(size.width() / 2.0 - s * b.center().x(), size.height() / 2.0 - s * b.center().y()), desk};
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        Z4700Picture::draw(painter, picture, {}, {}, std::nullopt, false, std::nullopt);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetLabel(rawValue(kind).toStdString());
}
BENCHMARK(BM_DrawDeskScene)
    ->ArgsProduct({{static_cast<int>(Z4700SceneKind::pairIn), static_cast<int>(Z4700SceneKind::both)}, {1, 2}})
    ->Unit(benchmark::kMillisecond);

// One animated frame of the link art: the desk with both screens' live content and the rings.
void BM_DrawLinkArtFrame(benchmark::State& state) {
    ensureApplication();
    const double scale = static_cast<double>(state.range(0));
    const QSize size(320, 200);
    QImage image((QSizeF(size) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    double t = 0;
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        MacLinkArt::drawFrame(painter, std::nullopt, QSizeF(size), t);
        painter.end();
        t += 1.0 / 30;
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_DrawLinkArtFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
