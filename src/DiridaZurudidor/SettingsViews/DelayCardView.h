#pragma once

#include <QLabel>
#include <array>

#include "DiridaZurudidor/Settings/DelayGraph.h"
#include "DiridaZurudidorDesign/Tiles.h"

namespace dirida_zurudidor::settings_views {

// The delay over the last minute or ten minutes on a fixed 0-50 ms scale: a
// line in the route's colour and pattern, dashed marks where the route
// changed, and the empty text until the Pencil draws.
class DelayGraphView : public dirida_zurudidor_design::DesignWidget {
    Q_OBJECT
public:
    DelayGraphView(const settings::DelayHistory& history, settings::HistoryRange range, QWidget* parent = nullptr);
    void show(const settings::DelayHistory& history, settings::HistoryRange range);
    // What is drawn at the current size.
    settings::DelayGraph drawing() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    settings::DelayHistory history_;
    settings::HistoryRange range_;
};

// The Diagnostics page's delay card: the four readouts, the legend of the
// three routes and the graph, rebuilt from the history on each change.
class DelayCardView : public dirida_zurudidor_design::MacTile {
    Q_OBJECT
public:
    DelayCardView(const settings::DelayHistory& history, settings::HistoryRange range, QWidget* parent = nullptr);
    void show(const settings::DelayHistory& history, settings::HistoryRange range);
    DelayGraphView* graph() const { return graph_; }
    // "Now", "Typical", "Worst", "Lost" as shown.
    QString value(std::size_t readout) const { return values_.at(readout)->text(); }

private:
    std::array<QLabel*, 4> values_{};
    std::array<QWidget*, 4> items_{};
    DelayGraphView* graph_;
};

}  // namespace dirida_zurudidor::settings_views
