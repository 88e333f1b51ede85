#pragma once

#include <QPointer>
#include <QScrollBar>

#include <optional>

class QAbstractScrollArea;

namespace dirida_zurudidor_design {

// The knob drawn inside the slider rectangle Qt gives: at most 6 points wide, centred,
// 2 points in from each end, fully rounded; none when the rectangle is empty.
std::optional<QRectF> subtleKnob(const QRectF& slider);

// A vertical scroll bar that draws only a thin translucent knob, no track and no
// arrows; the knob brightens while the pointer is over it (in the active window) or
// while it is dragged.
class SubtleScroller : public QScrollBar {
    Q_OBJECT
public:
    static constexpr int thickness = 10;
    explicit SubtleScroller(QWidget* parent = nullptr);
    bool hovering() const { return hovering_; }
    QColor knobColour() const;
    QRectF sliderRect() const;
    QSize sizeHint() const override;

    // Gives a scroll area a subtle scroller unless it has one; true when it did.
    static bool install(QAbstractScrollArea* area);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool hovering_ = false;
};

// An invisible widget placed in scrolling content: once it is inside a scroll area it
// swaps that area's vertical scroll bar for a SubtleScroller (once per area).
class SubtleScrollerInstaller : public QWidget {
    Q_OBJECT
public:
    explicit SubtleScrollerInstaller(QWidget* parent = nullptr);
    // Runs the installation now; true when a scroller was installed.
    bool installNow();

protected:
    bool event(QEvent* event) override;
};

}  // namespace dirida_zurudidor_design
