/*
 * Builds a sample panel from the real controls and draws widgets into images without needing them
 * on screen. specimenPanel stacks controls with fixed example content in a WindowSurface, then
 * sizes it from its layout. renderWidget makes a new image for each call, while renderInto reuses
 * the caller's; both clear to transparent first and draw without the window background, so
 * uncovered areas keep their transparency.
 */
#include "DiridaZurudidorDesign/Specimens.h"

#include <QPainter>
#include <QVBoxLayout>

#include "DiridaZurudidorDesign/Buttons.h"
#include "DiridaZurudidorDesign/DisplayPieces.h"
#include "DiridaZurudidorDesign/MenuPieces.h"
#include "DiridaZurudidorDesign/Status.h"
#include "DiridaZurudidorDesign/Switch.h"
#include "DiridaZurudidorDesign/TextPieces.h"
#include "DiridaZurudidorDesign/Tiles.h"

namespace dirida_zurudidor_design {

namespace {

// QImage counts dots per metre: 96 / 0.0254 is about 3779.5, rounded up.
constexpr int dotsPerMeterAt96Dpi = 3780;

// Lays the widgets side by side in a new box, which becomes their parent. The box itself has no
// parent until the caller adds it to a layout.
QWidget* row(std::initializer_list<QWidget*> widgets) {
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (QWidget* w : widgets) {
        layout->addWidget(w);
    }
    return box;
}

}  // namespace

// The controls are created without parents; adding them to the surface's layout makes the surface
// their owner, so they go when the returned pointer does.
std::unique_ptr<WindowSurface> specimenPanel(MenuGlass glass, const DesignEnvironment& base) {
    auto surface = std::make_unique<WindowSurface>(glass);
    surface->setEnvironment(base.withGlass(glass));
    auto* layout = new QVBoxLayout(surface.get());
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(8);
    // MacStatus has a fixed size, so without the left alignment the layout would centre it in the
    // column.
    layout->addWidget(new MacStatus(QStringLiteral("iPad connected over USB"), Signal::on, true), 0, Qt::AlignLeft);
    layout->addWidget(new MacCap(QStringLiteral("Link"), QStringLiteral("4 ms")));
    layout->addWidget(new MacRow(QStringLiteral("Route"), QStringLiteral("Cable first"), std::nullopt, Signal::waiting,
                                 true,
                                 new MacSwitch({{0, QStringLiteral("USB")}, {1, QStringLiteral("Wi-Fi")}}, QVariant(0),
                                               MacSwitch::Size::small, false, {})));
    layout->addWidget(new MacToggleRow(QStringLiteral("Pause input"), QStringLiteral("The pen stops moving the pointer"),
                                       std::nullopt, false, std::nullopt, false, {}));
    MacTitleRow::Options options;
    options.subtitle = QStringLiteral("Compare the code with the one on the iPad");
    layout->addWidget(new MacTitleRow(QStringLiteral("Allow iPad?"), options,
                                      new MacButton(QStringLiteral("Allow"), MacButton::Kind::primary, false, true, {})));
    layout->addWidget(new MacCode(QStringLiteral("482 913"), QStringLiteral("Code")));
    layout->addWidget(new MacStats({{QStringLiteral("Events"), QStringLiteral("240/s"), 0.8},
                                    {QStringLiteral("Delay"), QStringLiteral("4 ms"), 0.2},
                                    {QStringLiteral("Route"), QStringLiteral("USB"), std::nullopt}}));
    layout->addWidget(new MacPreview(64, new DotGrid(12, 1, MacColor::white(0.12))));
    layout->addWidget(new MacField(QStringLiteral("/home/artist/.local/share/vesk-xt/logs/receiver.log"), true,
                                   new MacIconButton(Glyph::checkmark, QStringLiteral("Copy"), {})));
    layout->addWidget(new MacDropdownButton(QStringLiteral("Main display"), MacDropdownButton::Chevron::down, {}));
    layout->addWidget(row({new MacButton(QStringLiteral("Forget"), MacButton::Kind::danger, true, false, {}),
                           new MacButton(QStringLiteral("Settings"), MacButton::Kind::secondary, true, false, {})}));
    layout->addWidget(new MacMenuItem(QStringLiteral("Settings…"), QStringLiteral("Ctrl+,"), {}));
    layout->addWidget(new MacMenuItem(QStringLiteral("Quit"), QStringLiteral("Ctrl+Q"), {}));
    layout->addWidget(row({new MacChip(QStringLiteral("USB · 4 ms · Excellent"), MacColor::text()),
                           new MacLinkButton(QStringLiteral("Show me how"), {})}),
                      0, Qt::AlignLeft);
    layout->addWidget(new MacFoot(QStringLiteral("Input goes to the desktop you are looking at.")));
    // Applied again now that the controls are in place, and before the size hint below is read.
    surface->setEnvironment(base.withGlass(glass));
    // The width is fixed at 360, which leaves 332 for the controls between the two 14-point
    // margins; the height follows the content.
    surface->resize(360, surface->sizeHint().height());
    return surface;
}

// Draws one pixel per point from the top left corner, without scaling; whatever exceeds the image
// is cut off.
void renderInto(QWidget& widget, QImage& image) {
    // Without this, translucent parts would build up over the previous frame.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    widget.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
}

QImage renderWidget(QWidget& widget, double scale) {
    // A widget that was never shown may still be unpolished with its layout pending; settling both
    // first puts the children in their final places.
    widget.ensurePolished();
    if (widget.layout() != nullptr) {
        widget.layout()->activate();
    }
    // Rounded to whole pixels: a 360 by 501 widget at 1.5 gives 540 by 752.
    const QSize pixels = (QSizeF(widget.size()) * scale).toSize();
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // Set before the painter opens, since fonts take their pixel size from the image's resolution:
    // 12 points become 16 pixels.
    image.setDotsPerMeterX(dotsPerMeterAt96Dpi);
    image.setDotsPerMeterY(dotsPerMeterAt96Dpi);
    // A new QImage holds uninitialised memory.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Scaling the painter redraws shapes and text at the target resolution instead of enlarging
    // finished pixels.
    painter.scale(scale, scale);
    widget.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

}  // namespace dirida_zurudidor_design
