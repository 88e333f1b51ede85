#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QString>

#include "DiridaZurudidorDesign/DesignWidget.h"

class QPainter;

namespace dirida_zurudidor_design {

// The product's marks, drawn by this program: "Logo" (square), "BrandMark" (square),
// "Wordmark" (1074 : 145) and "MenuBarMark" (a one-colour template, square). Template
// images carry only coverage in their alpha; the views tint them.
struct BrandAssets {
    QHash<QString, QImage> images;

    // Our own drawings, made once.
    static const BrandAssets& drawn();
    const QImage* find(const QString& name) const;
};

inline constexpr double wordmarkAspect = 1074.0 / 145.0;
inline constexpr const char* appName = "Vesk XT";

// An image of `size` by `size` (logical points, drawn at `scale` pixels per point) of the
// menu-bar mark: a copy of its own, never the shared asset; an empty transparent image
// when the asset is missing.
QImage menuBarIcon(double size, const BrandAssets& assets = BrandAssets::drawn(), double scale = 1.0);
// The menu-bar mark drawn in `ink` into `box`, a square of whole device pixels (the painter
// draws in device pixels), for small pictures that must stay sharp at any scale: the
// tablet's edges fall on whole pixels and every pen is a whole number of pixels wide.
// `widen` thickens every pen by that many pixels on each side: drawn first in another
// colour, it rims the mark with an even line.
void drawMarkOnPixels(QPainter& painter, const QRect& box, const QColor& ink, int widen = 0);
// The application's icon, "BrandMark" drawn at side by side pixels (crisp at small sizes
// rather than scaled down), and the same picture as an SVG document 256 units square.
QImage appIcon(int side);
QByteArray appIconSvg();
// The template's coverage filled with one colour.
QImage tinted(const QImage& templateImage, const QColor& colour);

// The brand disc: the logo (or the menu-bar mark, tinted) on a near-black disc with a
// faint white rim.
class BrandCircle : public DesignWidget {
    Q_OBJECT
public:
    AccessibleFacts accessibleFacts() const override { return {QAccessible::Graphic, std::nullopt, {}, {}}; }
    BrandCircle(bool large, bool brand, QWidget* parent = nullptr);
    double glyphSize() const { return large_ ? 21 : 16; }
    double discSize() const { return large_ ? 38 : 28; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool large_;
    bool brand_;
};

// "Logo" at `width` by `width / aspect`.
class BrandLogo : public DesignWidget {
    Q_OBJECT
public:
    AccessibleFacts accessibleFacts() const override { return {QAccessible::Graphic, std::nullopt, {}, {}}; }
    BrandLogo(double width, double aspect, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSizeF frame() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double width_;
    double aspect_;
};

// "BrandMark" filling the offered space with its own aspect kept (it may overflow).
class BrandMark : public DesignWidget {
    Q_OBJECT
public:
    AccessibleFacts accessibleFacts() const override { return {QAccessible::Graphic, std::nullopt, {}, {}}; }
    explicit BrandMark(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// "Wordmark" as a template, tinted with the text colour, `height` high.
class MacWordmark : public DesignWidget {
    Q_OBJECT
public:
    AccessibleFacts accessibleFacts() const override { return {QAccessible::Graphic, std::nullopt, {}, {}}; }
    explicit MacWordmark(double height, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSizeF frame() const { return {height_ * wordmarkAspect, height_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double height_;
};

// Draws an image into a rectangle with smooth scaling.
void drawImage(QPainter& painter, const QRectF& target, const QImage& image);

}  // namespace dirida_zurudidor_design
