/*
 * Draws small display widgets: a strip of figures with moving bars, a framed preview, a capsule
 * label and two dot patterns. In MacStats, cellRects shares out the width, contentHeight fixes the
 * height, and shownFraction derives each bar from the clock, which setItems restarts. MacPreview
 * stacks its own well, the content cut by a RoundedCut effect, and a PreviewBorder on top; its
 * resizeEvent keeps the three aligned. The chip and the dot widgets paint from values fixed at
 * construction and their current size.
 */
#include "DiridaZurudidorDesign/DisplayPieces.h"

#include <QGraphicsEffect>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "DiridaZurudidorDesign/MacFont.h"
#include "DiridaZurudidorDesign/Motion.h"
#include "DiridaZurudidorDesign/Painting.h"

namespace dirida_zurudidor_design {

namespace {
constexpr double statsPadding = 11;
constexpr double statsRadius = 22;
constexpr double cellPadding = 14;
constexpr double valueGap = 3;
constexpr double barGap = 5;
constexpr double barHeight = 3;
constexpr double valueMinimumScale = 0.7;
constexpr double maxDots = 1e6;

QFont labelFont() { return macFont(12, 400); }
QFont valueFont() { return macFont(15, 500); }
}  // namespace

double MacStats::barFraction(std::optional<double> bar) {
    // The finite test comes before the cap, so infinity gives an empty bar and not a full one.
    if (!bar || !std::isfinite(*bar) || *bar <= 0) {
        return 0;
    }
    return std::min(*bar, 1.0);
}

// The function given to the driver is true for barDuration after the last setItems. changeStart_
// begins far in the past, so a new strip counts as settled.
MacStats::MacStats(std::vector<Item> items, QWidget* parent)
    : DesignWidget(parent), items_(std::move(items)),
      driver_(new FrameDriver(this, [this] { return environment().now() - changeStart_ < barDuration; })) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    for (const auto& item : items_) {
        fromFraction_.push_back(barFraction(item.bar));
    }
    setFixedHeight(sizeHint().height());
}

// Items are matched by position. The fractions now on show must be collected before any member
// changes, because shownFraction reads the old items, start values and start time. A bar caught
// halfway from 0.2 to 0.6 therefore moves on from 0.4 without a jump.
void MacStats::setItems(std::vector<Item> items) {
    std::vector<double> shown;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // A cell that did not exist before starts at its target, so it appears without moving.
        shown.push_back(i < items_.size() ? shownFraction(i) : barFraction(items[i].bar));
    }
    fromFraction_ = std::move(shown);
    items_ = std::move(items);
    changeStart_ = environment().now();
    driver_->start();
    // The height can change with the items, since the room for bars is there only when at least
    // one item has one.
    setFixedHeight(sizeHint().height());
    update();
}

// Throws for a cell outside the items, through at(). An item without a bar has the target 0.
double MacStats::shownFraction(std::size_t cell) const {
    const double target = barFraction(items_.at(cell).bar);
    const double from = cell < fromFraction_.size() ? fromFraction_[cell] : target;
    // The clamp holds the bar at its target once the time is over. From 0.2 to 0.6, 0.02 into the
    // 0.08, f is 0.25 and the bar shows 0.3.
    const double f = std::clamp((environment().now() - changeStart_) / barDuration, 0.0, 1.0);
    return from + (target - from) * f;
}

// One item with a bar reserves the bar's height for the whole strip, so captions and values stay
// level across cells.
double MacStats::contentHeight() const {
    double h = paint::lineHeight(labelFont()) + valueGap + paint::lineHeight(valueFont());
    for (const auto& item : items_) {
        if (item.bar) {
            return h + barGap + barHeight;
        }
    }
    return h;
}

QSize MacStats::sizeHint() const {
    double w = 0;
    for (const auto& item : items_) {
        w += 2 * cellPadding + std::max(paint::textWidth(labelFont(), item.label), paint::textWidth(valueFont(), item.value));
    }
    // Rounded up, so a fraction of a pixel never cuts the text or the block short.
    return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(2 * statsPadding + contentHeight()))};
}

std::vector<QRectF> MacStats::cellRects() const {
    std::vector<QRectF> cells;
    if (items_.empty()) {
        return cells;
    }
    // Equal shares while every cell's content fits; a cell whose content does not takes
    // what it lacks from the room the others have to spare.
    const double share = width() / static_cast<double>(items_.size());
    std::vector<double> widths(items_.size(), share);
    double lacking = 0;
    double spare = 0;
    std::vector<double> need;
    for (const auto& item : items_) {
        need.push_back(2 * cellPadding +
                       std::max(paint::textWidth(labelFont(), item.label), paint::textWidth(valueFont(), item.value)));
        lacking += std::max(0.0, need.back() - share);
        spare += std::max(0.0, share - need.back());
    }
    // With a width of 300 and needs of 130, 80 and 60, the share is 100, lacking is 30 and spare
    // is 60. The first cell gains 30, the others give 10 and 20, and the widths become 130, 90 and
    // 80. When spare is the smaller sum, the tight cells divide it in proportion to what each
    // lacks.
    const double moved = std::min(lacking, spare);
    // A positive value also means that neither divisor below is zero. Gains and losses both add up
    // to moved, so the cells still fill the width exactly.
    if (moved > 0) {
        for (std::size_t i = 0; i < items_.size(); ++i) {
            widths[i] += need[i] > share ? (need[i] - share) * moved / lacking : -(share - need[i]) * moved / spare;
        }
    }
    double left = 0;
    for (const double w : widths) {
        cells.emplace_back(left, statsPadding, w, height() - 2 * statsPadding);
        left += w;
    }
    return cells;
}

void MacStats::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint::fillRounded(p, rect(), statsRadius, MacTone::sunken(environment().menuGlass));
    const auto cells = cellRects();
    const double labelHeight = paint::lineHeight(labelFont());
    const double valueHeight = paint::lineHeight(valueFont());
    const double blockHeight = contentHeight();
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const Item& item = items_[i];
        const QRectF cell = cells[i];
        if (i > 0) {
            p.fillRect(QRectF(cell.left(), cell.top(), 1, cell.height()), MacColor::hairline());
        }
        const QRectF inner = cell.adjusted(cellPadding, 0, -cellPadding, 0);
        // Centred by the strip's common block height, not the cell's own, so a cell without a bar
        // keeps its text in line with its neighbours.
        double y = inner.top() + (inner.height() - blockHeight) / 2;
        paint::text(p, QRectF(inner.left(), y, inner.width(), labelHeight), item.label, labelFont(),
                    MacColor::textSecondary());
        y += labelHeight + valueGap;
        // Only the value shrinks to fit. The row keeps its unscaled height, so the bar below does
        // not shift.
        const double scale = paint::fitScale(valueFont(), item.value, inner.width(), valueMinimumScale);
        paint::text(p, QRectF(inner.left(), y, inner.width(), valueHeight), item.value,
                    paint::scaled(valueFont(), scale), palette().color(QPalette::WindowText));
        y += valueHeight;
        if (item.bar) {
            const QRectF bar(inner.left(), y + barGap, inner.width(), barHeight);
            paint::fillCapsule(p, bar, MacColor::track());
            const double fraction = shownFraction(i);
            if (fraction > 0) {
                paint::fillCapsule(p, QRectF(bar.left(), bar.top(), bar.width() * fraction, barHeight), MacColor::bright());
            }
        }
    }
}

namespace {

// The hairline over the content of a preview, a sibling drawn above it.
class PreviewBorder : public QWidget {
public:
    explicit PreviewBorder(QWidget* parent) : QWidget(parent) {
        // The border lies over the whole content and would otherwise take the clicks meant for it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paint::strokeRoundedInside(p, rect(), MacPreview::radius, 1, MacColor::hairline());
    }
};

// Cuts the content of a preview at the well's rounded edge with a smooth (antialiased)
// edge: a mask would step the corners pixel by pixel over opaque content.
class RoundedCut : public QGraphicsEffect {
public:
    explicit RoundedCut(QObject* parent) : QGraphicsEffect(parent) {}
    // The well's outline in the content's coordinates.
    void setOutline(const QRectF& outline) {
        // Until the first call the outline is empty and a draw clears the whole picture, so the
        // well must set it when it lays out the content.
        outline_ = outline;
        update();
    }

protected:
    void draw(QPainter* painter) override {
        // A repaint that stays clear of the rounded corners draws the content as it is, its
        // changed part only: a cut draws the whole content into a picture first, and a small
        // animation inside the well (the link picture's rings) did that 30 times a second.
        if (clearOfCorners(*painter)) {
            drawSource(painter);
            return;
        }
        QPoint offset;
        // The offset says where the picture's top left corner lies in the content's coordinates;
        // the outline is shifted by it below, and the picture is drawn back there.
        QPixmap picture = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        if (picture.isNull()) {
            return;
        }
        {
            // Whatever lies outside the outline goes; the edge pixels keep the share
            // of them that lies inside.
            QPainter cut(&picture);
            cut.setRenderHint(QPainter::Antialiasing);
            // Clear mode erases by coverage, so the black given to fillPath never shows.
            cut.setCompositionMode(QPainter::CompositionMode_Clear);
            QPainterPath keep;
            keep.addRoundedRect(outline_.translated(-QPointF(offset)), MacPreview::radius, MacPreview::radius);
            QPainterPath all;
            // The picture's size is in device pixels while the painter on it works in logical
            // ones: at a ratio of 2, 400 pixels make a rectangle 200 wide.
            all.addRect(QRectF(QPointF(0, 0), QSizeF(picture.size()) / picture.devicePixelRatio()));
            cut.fillPath(all.subtracted(keep), Qt::black);
        }
        painter->drawPixmap(offset, picture);
    }

private:
    // Whether what this paint may touch (the engine's system clip, in device pixels) misses
    // the four corner squares of the outline, where the cut takes something away. Outside
    // the outline's straight edges the well clips its child anyway. An unknown clip counts
    // as touching them.
    bool clearOfCorners(QPainter& painter) const {
        const QPaintEngine* engine = painter.paintEngine();
        if (engine == nullptr || outline_.isEmpty()) {
            return false;
        }
        const QRegion clip = engine->systemClip();
        if (clip.isEmpty()) {
            return false;
        }
        const double r = MacPreview::radius;
        const QTransform device = painter.deviceTransform();
        // Each point is the top left of a square with side r inside the outline. For an outline
        // from 0 to 100 and a radius of 22, the right-hand squares start at 78.
        for (const QPointF& corner : {outline_.topLeft(), outline_.topRight() - QPointF(r, 0),
                                      outline_.bottomLeft() - QPointF(0, r), outline_.bottomRight() - QPointF(r, r)}) {
            // Rounded outwards and widened by a pixel, so antialiased edge pixels count as part of
            // the corner.
            const QRect square = device.mapRect(QRectF(corner, QSizeF(r, r))).toAlignedRect().adjusted(-1, -1, 1, 1);
            if (clip.intersects(square)) {
                return false;
            }
        }
        return true;
    }

    QRectF outline_;
};

}  // namespace

// The content may be null; otherwise the preview becomes its parent, and the content in turn owns
// its effect.
MacPreview::MacPreview(int height, QWidget* content, QWidget* parent)
    : DesignWidget(parent), height_(height), content_(content), border_(new PreviewBorder(this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(height_);
    if (content_ != nullptr) {
        content_->setParent(this);
        content_->setGraphicsEffect(new RoundedCut(content_));
    }
    // The content was made a child after the border and would otherwise lie above it.
    border_->raise();
}

QSize MacPreview::sizeHint() const {
    const int w = content_ != nullptr ? content_->sizeHint().width() : 0;
    // A plain widget without a layout reports a width hint of -1, which becomes 0 here.
    return {std::max(w, 0), height_};
}

void MacPreview::resizeEvent(QResizeEvent* event) {
    if (content_ != nullptr) {
        QSize s = content_->sizeHint().expandedTo(content_->minimumSize());
        // Without the expand flag the content keeps its hinted size, or its minimum where that is
        // larger, and is centred.
        if (content_->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag) {
            s.setWidth(width());
        }
        if (content_->sizePolicy().verticalPolicy() & QSizePolicy::ExpandFlag) {
            s.setHeight(height());
        }
        // Content larger than the well gets a negative position and is cut evenly on both sides:
        // 400 wide in a well of 300 starts at -50.
        content_->setGeometry((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
        // The content is cut at the rounded edge, smoothly.
        if (auto* cut = dynamic_cast<RoundedCut*>(content_->graphicsEffect())) {
            // Moves the well's rectangle into the content's coordinates: with the content at -50,
            // the outline starts at 50.
            cut->setOutline(QRectF(rect()).translated(-QPointF(content_->pos())));
        }
    }
    border_->setGeometry(rect());
    border_->raise();
    DesignWidget::resizeEvent(event);
}

void MacPreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint::fillRounded(p, rect(), radius, MacColor::well());
}

MacChip::MacChip(QString text, QColor ink, QWidget* parent)
    : DesignWidget(parent), text_(std::move(text)), ink_(std::move(ink)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text_);
    // Measured once, which is enough because the text never changes after construction.
    setFixedSize(sizeHint());
}

QSize MacChip::sizeHint() const {
    // The 22 is the inset of 11 on each side that paintEvent leaves; a text 40.3 wide gives a chip
    // of 63.
    return {static_cast<int>(std::ceil(22 + paint::textWidth(macFont(12, 400), text_))), 26};
}

void MacChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint::fillCapsule(p, rect(), MacColor::rgb(20, 20, 23, 0.72));
    paint::text(p, QRectF(rect()).adjusted(11, 0, -11, 0), text_, macFont(12, 400), ink_, Qt::AlignHCenter);
}

std::vector<QPointF> dotGridCentres(const QSizeF& size, double spacing) {
    std::vector<QPointF> centres;
    // Written as a negated comparison so that a spacing that is not a number is refused too.
    if (!(spacing > 0) || !std::isfinite(spacing) || !std::isfinite(size.width()) || !std::isfinite(size.height())) {
        return centres;
    }
    // Counts the centres strictly inside the size: for a width of 50 and a spacing of 20, (50 -
    // 10) / 20 gives 2, at 10 and 30.
    const double columns = std::ceil((size.width() - spacing / 2) / spacing);
    const double rows = std::ceil((size.height() - spacing / 2) / spacing);
    // Checked in doubles before the loops run, so their int counters stay far from overflow.
    if (columns <= 0 || rows <= 0 || columns * rows > maxDots) {
        return centres;
    }
    for (int j = 0; spacing / 2 + j * spacing < size.height(); ++j) {
        for (int i = 0; spacing / 2 + i * spacing < size.width(); ++i) {
            centres.emplace_back(spacing / 2 + i * spacing, spacing / 2 + j * spacing);
        }
    }
    return centres;
}

DotGrid::DotGrid(double spacing, double radius, QColor colour, QWidget* parent)
    : DesignWidget(parent), spacing_(spacing), radius_(radius), colour_(std::move(colour)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // It fills whatever space it gets.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void DotGrid::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The dots are gathered into one path, rebuilt from the current size at each paint, and filled
    // in one call.
    QPainterPath dots;
    for (const QPointF& c : dotGridCentres(size(), spacing_)) {
        dots.addEllipse(c, radius_, radius_);
    }
    p.fillPath(dots, colour_);
}

const std::vector<QPointF>& GripDots::centres() {
    // Two columns and three rows, centred on (6, 9), the middle of the fixed 12 by 18 size; a
    // change to one needs the other.
    static const std::vector<QPointF> points{{4, 4}, {8, 4}, {4, 9}, {8, 9}, {4, 14}, {8, 14}};
    return points;
}

GripDots::GripDots(QWidget* parent) : DesignWidget(parent) {
    setFixedSize(12, 18);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GripDots::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // An outline would make the dots larger than their radius.
    p.setPen(Qt::NoPen);
    p.setBrush(MacColor::textTertiary());
    for (const QPointF& c : centres()) {
        p.drawEllipse(c, radius, radius);
    }
}

}  // namespace dirida_zurudidor_design
