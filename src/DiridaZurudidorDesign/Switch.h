#pragma once

#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

#include "DiridaZurudidorDesign/DesignWidget.h"

namespace dirida_zurudidor_design {

class FrameDriver;

// The segmented control: a capsule track with one segment per option and a light
// indicator under the selected one. It never keeps a choice: it reports a pick through
// `onSelect`, and the owner hands the new selection back.
class MacSwitch : public DesignWidget {
    Q_OBJECT
public:
    // The choice of one of several: its value is the selected title; named by its row.
    AccessibleFacts accessibleFacts() const override;
    struct Option {
        QVariant value;
        QString title;
    };
    enum class Size : std::uint8_t { regular, small, onOff };
    struct Metrics {
        double height;
        double textSize;
        double readOnlyOpacity;
    };
    static constexpr double inset = 3;
    static Metrics metrics(Size size);

    MacSwitch(std::vector<Option> options, std::optional<QVariant> selection, Size size, bool readOnly,
              std::function<void(const QVariant&)> onSelect, QWidget* parent = nullptr);

    void setSelection(std::optional<QVariant> selection);
    // The first option equal to the selection; none when nothing matches.
    std::optional<int> selectedIndex() const;
    // The segment width for the current width.
    double segmentWidth() const;
    QRectF segmentRect(int index) const;
    // Where the indicator is drawn now (it slides between segments).
    std::optional<QRectF> indicatorRect() const;
    std::optional<int> hoveredSegment() const { return hoveredSegment_; }
    // Picks the option at `index` as a tap would.
    void tap(int index);
    void cancelPress() override;

    // The slide: a 0.2 s ease-in-out under reduce motion, else the quick-out cubic
    // (0.2, 0.8, 0.2, 1.0) over 0.28 s.
    struct Slide {
        bool reduced;
        double duration;
        // The eased fraction of the way at a fraction of the duration.
        double progress(double fraction) const;
    };
    static Slide slideAnimation(bool reduceMotion);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::optional<int> segmentAt(const QPointF& point) const;
    bool sliding() const;

    std::vector<Option> options_;
    std::optional<QVariant> selection_;
    Size size_;
    bool readOnly_;
    std::function<void(const QVariant&)> onSelect_;
    std::optional<int> hoveredSegment_;
    std::optional<int> pressedSegment_;
    // The slide under way: from which index, since when.
    std::optional<int> slideFrom_;
    double slideStart_ = 0;
    FrameDriver* driver_;
};

// "Off" / "On", 104 by 34 points, bound to a value the caller owns.
class MacOnOff : public MacSwitch {
    Q_OBJECT
public:
    // A switch: checked while on, named by its row; its action flips it.
    AccessibleFacts accessibleFacts() const override;
    void accessibleActivate() override;
    static constexpr int fixedWidth = 104;
    MacOnOff(bool isOn, bool readOnly, std::function<void(bool)> write, QWidget* parent = nullptr);
    void setOn(bool on) { setSelection(QVariant(on)); }
};

}  // namespace dirida_zurudidor_design
