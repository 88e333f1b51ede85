/*
 * Builds the arrowed outline as a painter path, paints the backdrop inside it and strokes its
 * edge. The stored arrow place drives both halves of the work: setArrow turns it into layout
 * margins that keep the content off the arrow's strip, and paintEvent turns it into the outline
 * for the current size. Since the layout fixes the widget to its content, a new margin also
 * changes the size that the next outline is made from.
 */
#include "DiridaZurudidor/PanelViews/PanelSurface.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "DiridaZurudidor/Panel/ArrowOutline.h"
#include "DiridaZurudidorDesign/MacColor.h"

namespace dirida_zurudidor::panel_views {

using panel::ArrowOutline;

namespace {

QPainterPath outlinePath(const ArrowOutline& outline) {
    QPainterPath path;
    for (const auto& e : outline.elements) {
        const QPointF to(e.to.x, e.to.y);
        const QPointF via(e.via.x, e.via.y);
        switch (e.kind) {
            case ArrowOutline::Element::Kind::move:
                path.moveTo(to);
                break;
            case ArrowOutline::Element::Kind::line:
                path.lineTo(to);
                break;
            case ArrowOutline::Element::Kind::quad:
                path.quadTo(via, to);
                break;
            // With a radius of 10, from (0,10) round the corner (0,0) to (10,0), the handles fall
            // at (0,4.477) and (4.477,0).
            case ArrowOutline::Element::Kind::corner: {
                // The quarter circle tangent to both edges at the corner `to`, from the
                // current point to `via`, as the usual cubic (handles 0.5523 of the radius).
                constexpr double handle = 0.5523;
                const QPointF from = path.currentPosition();
                path.cubicTo(from + (to - from) * handle, via + (to - via) * handle, via);
                break;
            }
            case ArrowOutline::Element::Kind::close:
                path.closeSubpath();
                break;
        }
    }
    return path;
}

}  // namespace

PanelSurface::PanelSurface(QWidget* parent)
    : WindowSurface(dirida_zurudidor_core::MenuGlass::liquid, parent), column_(new QVBoxLayout(this)) {
    setObjectName("panelSurface");
    column_->setSizeConstraint(QLayout::SetFixedSize);
    // Run once with the default place, so the margins match the arrow before a caller sets one;
    // column_ must exist by now.
    setArrow(arrow_);
}

void PanelSurface::setArrow(const panel::ArrowPlace& arrow) {
    using panel::ArrowSide;
    arrow_ = arrow;
    // The strip on the arrow's side; the content keeps its width and height beside it.
    constexpr int strip = static_cast<int>(ArrowOutline::arrowHeight);
    // Just one side gets the strip: an arrow at the top gives the margins (0, strip, 0, 0).
    const auto on = [&arrow](ArrowSide side) { return arrow.side == side ? strip : 0; };
    column_->setContentsMargins(on(ArrowSide::left), on(ArrowSide::top), on(ArrowSide::right),
                                on(ArrowSide::bottom));
    update();
}

QPainterPath PanelSurface::outline(QSize size, const panel::ArrowPlace& arrow) {
    return outlinePath(ArrowOutline::make(
        panel::ScreenRect{0, 0, static_cast<double>(size.width()), static_cast<double>(size.height())},
        arrow));
}

void PanelSurface::paintEvent(QPaintEvent*) {
    const QPainterPath path = outline(size(), arrow_);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(path);
    dirida_zurudidor_design::paintBackdrop(painter, rect(), environment().menuGlass, false);
    // The pen is centred on the path, so a clip still in force would cut away the outer half of
    // the line.
    painter.setClipping(false);
    painter.setPen(QPen(dirida_zurudidor_design::MacColor::white(0.12), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

}  // namespace dirida_zurudidor::panel_views
