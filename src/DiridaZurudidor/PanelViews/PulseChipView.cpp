/*
 * Turns a pulse label into measured, styled text pieces once, at construction, then sizes, paints
 * and hit-tests the chip from them. The label is not kept, so showing another one takes a new
 * chip.
 */
#include "DiridaZurudidor/PanelViews/PulseChipView.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "DiridaZurudidorDesign/MacColor.h"
#include "DiridaZurudidorDesign/MacFont.h"
#include "DiridaZurudidorDesign/Painting.h"

namespace dirida_zurudidor::panel_views {

namespace design = dirida_zurudidor_design;

namespace {

QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QPainterPath capsule(const QRectF& rect) {
    QPainterPath path;
    path.addRoundedRect(rect, rect.height() / 2, rect.height() / 2);
    return path;
}

}  // namespace

PulseChipView::PulseChipView(const panel::PulseChipLabel& label, std::function<void()> open, QWidget* parent)
    : DesignWidget(parent), open_(std::move(open)) {
    for (const auto& piece : label.pieces) {
        // The round trip in the monospaced face, so its digits keep their places.
        pieces_.push_back({q(piece.text), piece.monospaced ? design::monoFont(11.5, QFont::Medium)
                                                           : design::macFont(12, 400)});
    }
    setObjectName("pulseChip");
    setPressable(true);
    setToolTip(q(panel::PulseChipLabel::help));
    setAccessibleName(q(label.accessibilityLabel));
    setAccessibleDescription(q(panel::PulseChipLabel::hint));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Must follow the filling of pieces_, whose text widths sizeHint adds up.
    setFixedSize(sizeHint());
    connect(this, &DesignWidget::hoverChanged, this, [this] { update(); });
}

QSize PulseChipView::sizeHint() const {
    // Three pieces give 2 * 11 + 4 * 2 = 30 before their text; an empty list is caught first, as
    // its unsigned size minus one would wrap round.
    double width = 2 * inset + spacing * static_cast<double>(pieces_.empty() ? 0 : pieces_.size() - 1);
    for (const auto& piece : pieces_) {
        width += design::paint::textWidth(piece.font, piece.text);
    }
    return {static_cast<int>(std::ceil(width)), static_cast<int>(chipHeight)};
}

bool PulseChipView::hits(const QPointF& point) const {
    // The corners outside the round ends don't count: at height 26 the radius is 13, and (1,1)
    // lies about 17 from the end's centre at (13,13).
    return capsule(QRectF(rect())).contains(point);
}

void PulseChipView::activated() {
    // Calling an empty std::function would throw, so a chip without a handler ignores the press.
    if (open_) {
        open_();
    }
}

void PulseChipView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF ground(rect());
    design::paint::fillCapsule(painter, ground, design::MacColor::white(groundOpacity));
    // Laid over the ground, not in place of it: 0.10 and 0.06 together cover 1 - 0.90 * 0.94 =
    // 0.154.
    if (overlayOpacity() > 0) {
        design::paint::fillCapsule(painter, ground, design::MacColor::white(overlayOpacity()));
    }
    double x = inset;
    for (const auto& piece : pieces_) {
        const double width = design::paint::textWidth(piece.font, piece.text);
        // The box is one unit wider than the measured text, but x advances by the measured width
        // alone, which keeps the spacing equal to that in sizeHint.
        design::paint::text(painter, QRectF(x, 0, width + 1, ground.height()), piece.text, piece.font,
                            design::MacColor::text(), Qt::AlignLeft);
        x += width + spacing;
    }
}

}  // namespace dirida_zurudidor::panel_views
