/*
 * Draws the delay card: a row of readouts, a legend of the route lines and a graph of the delay
 * history over a chosen range. The widgets are built once; show() then changes only the values,
 * the accessibility texts and what the graph draws from. The graph's geometry is computed anew for
 * the current size at each paint, so a resize needs no extra step. Legend and graph take their
 * pens from the same helper, which keeps colours and dashes alike.
 */
#include "DiridaZurudidor/SettingsViews/DelayCardView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "DiridaZurudidor/SettingsViews/Text.h"
#include "DiridaZurudidorDesign/MacColor.h"
#include "DiridaZurudidorDesign/MacFont.h"

namespace dirida_zurudidor::settings_views {

namespace design = dirida_zurudidor_design;
using settings::DelayCard;
using settings::DelayGraph;
using settings::RouteStyle;

namespace {

QColor colourOf(settings::Rgb rgb) { return {rgb.r, rgb.g, rgb.b}; }

// A route's line: 1.6 points (2 in the legend), round ends, dashed 4 on 3 off for direct.
QPen routePen(settings::DiagRoute route, double width, Qt::PenCapStyle cap) {
    const RouteStyle style = RouteStyle::of(route);
    QPen pen(colourOf(style.colour), width, Qt::SolidLine, cap, Qt::RoundJoin);
    if (style.dashed) {
        // Qt measures dashes in pen widths.
        pen.setDashPattern({4 / width, 3 / width});
    }
    return pen;
}

QLabel* label(const QString& text, double size, double weight, const QColor& colour) {
    auto* made = new QLabel(text);
    made->setFont(design::macFont(size, weight));
    made->setStyleSheet(QString("color: %1; background: transparent").arg(colour.name()));
    return made;
}

// The line samples and names of the three routes.
class Legend : public design::DesignWidget {
public:
    Legend() {
        setFixedHeight(16);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    // Works in two passes: the first adds up the widths of all entries, the second draws them from
    // the left edge that centres the whole.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QFont font = design::macFont(12, 400);
        const QFontMetricsF metrics(font);
        const auto entries = DelayCard::legend();
        double total = 0;
        for (const auto& entry : entries) {
            total += 14 + 6 + metrics.horizontalAdvance(qs(entry.label));
        }
        // Gaps stand only between entries: three entries have two gaps, 32 points.
        total += 16 * static_cast<double>(entries.size() - 1);
        // When the entries are wider than the widget, x turns negative and both ends are cut
        // equally: a total of 300 in a width of 280 starts at -10.
        double x = (width() - total) / 2;
        const double middle = height() / 2.0;
        p.setFont(font);
        for (const auto& entry : entries) {
            // Flat caps keep the sample exactly 14 long, the width counted above; round ones would
            // reach past both ends.
            p.setPen(routePen(entry.route, 2, Qt::FlatCap));
            p.drawLine(QPointF(x, middle), QPointF(x + 14, middle));
            x += 14 + 6;
            const double advance = metrics.horizontalAdvance(qs(entry.label));
            p.setPen(design::MacColor::textSecondary());
            // The extra point is slack against rounding, so the last letter is not cut. It is left
            // out of the step to the next entry, which keeps the sum above true.
            p.drawText(QRectF(x, 0, advance + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, qs(entry.label));
            x += advance + 16;
        }
    }
};

}  // namespace

DelayGraphView::DelayGraphView(const settings::DelayHistory& history, settings::HistoryRange range, QWidget* parent)
    : DesignWidget(parent), history_(history), range_(range) {
    setFixedHeight(static_cast<int>(DelayGraph::preferredHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(qs(DelayGraph::accessibilityLabel(range_)));
    setAccessibleDescription(qs(DelayGraph::accessibilityValue(history_, range_)));
}

QSize DelayGraphView::sizeHint() const { return {300, static_cast<int>(DelayGraph::preferredHeight)}; }

// The name depends on the range and the description on both arguments, so both are set again with
// the picture. update() only schedules the paint, so several calls in a row can end in one.
void DelayGraphView::show(const settings::DelayHistory& history, settings::HistoryRange range) {
    history_ = history;
    range_ = range;
    setAccessibleName(qs(DelayGraph::accessibilityLabel(range_)));
    setAccessibleDescription(qs(DelayGraph::accessibilityValue(history_, range_)));
    update();
}

DelayGraph DelayGraphView::drawing() const { return DelayGraph::draw(history_, range_, width(), height()); }

void DelayGraphView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const DelayGraph graph = drawing();
    const double right = width();
    // Marks end 20 points short of the widget's height, measured from the graph's top: a height of
    // 120 gives top + 100. The lower bound of 1 keeps the bottom below the top in a very low
    // widget.
    const double bottom = DelayGraph::top + std::max(height() - 20.0, 1.0);

    QFont scaleFont = QFont(QStringLiteral("monospace"));
    // The hint makes Qt choose a fixed-width face where no family of that name exists.
    scaleFont.setStyleHint(QFont::Monospace);
    scaleFont.setPixelSize(9);
    for (const auto& line : graph.scale) {
        p.setPen(QPen(design::MacColor::white(line.opacity), 1));
        p.drawLine(QPointF(DelayGraph::left, line.y), QPointF(right, line.y));
        p.setFont(scaleFont);
        p.setPen(design::MacColor::textTertiary());
        // The number sits right-aligned in a box 16 high around its line: a line at 40 gets a box
        // from 32 to 48.
        p.drawText(QRectF(0, line.y - 8, 18, 16), Qt::AlignRight | Qt::AlignVCenter, QString::number(line.value));
    }

    const QFont markFont = design::macFont(10.5, 400);
    for (const auto& mark : graph.marks) {
        QPen dashed(design::MacColor::white(0.22), 1, Qt::SolidLine, Qt::FlatCap);
        // The pen is 1 wide, so these pen widths are points as they stand.
        dashed.setDashPattern({2, 3});
        p.setPen(dashed);
        p.drawLine(QPointF(mark.x, 2), QPointF(mark.x, bottom));
        p.setFont(markFont);
        p.setPen(design::MacColor::textSecondary());
        // Drawing at a point sets the baseline, so the ascent is added to put the top of the text
        // 1 point below the edge.
        p.drawText(QPointF(mark.x + 4, 1 + QFontMetricsF(markFont).ascent()), qs(mark.text));
    }

    // Strokes come after the scale and the marks, so they lie on top of them.
    for (const auto& stroke : graph.strokes) {
        QPainterPath path;
        // Each stroke needs at least one point, since front() has no meaning on an empty vector.
        // The loop then goes on from the second.
        path.moveTo(stroke.points.front().x, stroke.points.front().y);
        for (std::size_t i = 1; i < stroke.points.size(); ++i) {
            path.lineTo(stroke.points[i].x, stroke.points[i].y);
        }
        p.setPen(routePen(stroke.route, 1.6, Qt::RoundCap));
        // drawPath() also fills with the current brush, and an open path would be filled as if
        // closed.
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
    if (graph.dot) {
        // Without a pen the dot is exactly 3 points across.
        p.setPen(Qt::NoPen);
        p.setBrush(colourOf(RouteStyle::of(graph.dot->route).colour));
        p.drawEllipse(QPointF(graph.dot->centre.x, graph.dot->centre.y), 1.5, 1.5);
    }
    if (graph.emptyTextAt) {
        p.setFont(design::macFont(12, 400));
        p.setPen(design::MacColor::textSecondary());
        const QPointF at(graph.emptyTextAt->x, graph.emptyTextAt->y);
        // The box is centred on the given point: at (150, 60) it runs from -50 to 350 and from 50
        // to 70. Being so wide, it lets the text spread evenly to both sides.
        p.drawText(QRectF(at - QPointF(200, 10), QSizeF(400, 20)), Qt::AlignCenter, qs(DelayGraph::emptyText));
    }
}

// The graph is created without a parent and gets one when it joins the column at the end.
DelayCardView::DelayCardView(const settings::DelayHistory& history, settings::HistoryRange range, QWidget* parent)
    : MacTile({.stacked = true}, new QWidget, parent),
      graph_(new DelayGraphView(history, range)) {
    auto* column = new QVBoxLayout(content());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* readouts = new QWidget;
    auto* row = new QHBoxLayout(readouts);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    const auto shown = DelayCard::readouts(history, range);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        auto* item = new QWidget;
        auto* itemColumn = new QVBoxLayout(item);
        itemColumn->setContentsMargins(0, 0, 0, 0);
        itemColumn->setSpacing(2);
        itemColumn->addWidget(label(qs(shown[i].label), 12, 400, design::MacColor::textSecondary()));
        auto* value = label(qs(shown[i].value), 16, 500, design::MacColor::text());
        itemColumn->addWidget(value);
        // The item carries label and value as name and description, so assistive technology can
        // read the pair from one element.
        item->setAccessibleName(qs(shown[i].label));
        item->setAccessibleDescription(qs(shown[i].value));
        // show() reaches the readouts through these two arrays, so the index here must stay the
        // readout's index.
        values_[i] = value;
        items_[i] = item;
        // Equal stretch shares the width evenly between the readouts.
        row->addWidget(item, 1, Qt::AlignBottom);
    }
    column->addWidget(readouts);
    column->addWidget(new Legend);
    column->addWidget(graph_);
    graph_->setObjectName("delayGraph");
}

// Labels are left as built, so readouts() must give the same entries in the same order for every
// history and range.
void DelayCardView::show(const settings::DelayHistory& history, settings::HistoryRange range) {
    const auto shown = DelayCard::readouts(history, range);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        values_[i]->setText(qs(shown[i].value));
        items_[i]->setAccessibleDescription(qs(shown[i].value));
    }
    graph_->show(history, range);
}

}  // namespace dirida_zurudidor::settings_views
