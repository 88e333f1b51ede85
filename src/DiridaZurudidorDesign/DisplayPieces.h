#pragma once

#include <optional>
#include <vector>

#include "DiridaZurudidorDesign/DesignWidget.h"

namespace dirida_zurudidor_design {

class FrameDriver;

// A strip of figures side by side in a rounded well: a caption, a value and an
// optional thin bar per cell, cells divided by hairlines.
class MacStats : public DesignWidget {
    Q_OBJECT
public:
    struct Item {
        QString label;
        QString value;
        std::optional<double> bar;
    };
    // The filled part of a bar: the value within (0, 1], 1 above 1, 0 for 0, negative,
    // infinite or not a number.
    static double barFraction(std::optional<double> bar);
    static constexpr double barDuration = 0.08;

    explicit MacStats(std::vector<Item> items, QWidget* parent = nullptr);
    void setItems(std::vector<Item> items);
    const std::vector<Item>& items() const { return items_; }
    // The cells' rectangles at the current width.
    std::vector<QRectF> cellRects() const;
    // The fraction a cell's bar shows now (it moves linearly to a new value).
    double shownFraction(std::size_t cell) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double contentHeight() const;

    std::vector<Item> items_;
    std::vector<double> fromFraction_;
    double changeStart_ = -1e9;
    FrameDriver* driver_;
};

// A dark rounded well of a fixed height that frames a child (a live picture, a drawing),
// cutting it at the rounded edge and keeping a hairline border on top.
class MacPreview : public DesignWidget {
    Q_OBJECT
public:
    static constexpr double radius = 22;
    MacPreview(int height, QWidget* content, QWidget* parent = nullptr);
    QWidget* content() const { return content_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int height_;
    QWidget* content_;
    QWidget* border_;
};

// A small capsule label in the caller's colour.
class MacChip : public DesignWidget {
    Q_OBJECT
public:
    MacChip(QString text, QColor ink, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor ink_;
};

// Dot centres of a square grid over a size: x = s/2 + i·s < width, y likewise, rows top
// to bottom. A spacing that is not a positive number, or a grid of more than a million
// dots, gives none (drawing always ends).
std::vector<QPointF> dotGridCentres(const QSizeF& size, double spacing);

class DotGrid : public DesignWidget {
    Q_OBJECT
public:
    DotGrid(double spacing, double radius, QColor colour, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double spacing_;
    double radius_;
    QColor colour_;
};

// The six-dot mark of a drag handle, 12 by 18 points.
class GripDots : public DesignWidget {
    Q_OBJECT
public:
    static const std::vector<QPointF>& centres();
    static constexpr double radius = 1.3;
    explicit GripDots(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {12, 18}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace dirida_zurudidor_design
