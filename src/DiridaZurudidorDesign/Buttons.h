#pragma once

#include <functional>

#include "DiridaZurudidorDesign/DesignWidget.h"
#include "DiridaZurudidorDesign/Glyphs.h"

namespace dirida_zurudidor_design {

class FrameDriver;

// The button of the application: a capsule in one of three kinds, full width or not,
// compact or not, a size smaller on a tile; lighter under the pointer, slightly smaller
// while pressed, faded when disabled.
class MacButton : public DesignWidget {
    Q_OBJECT
public:
    enum class Kind : std::uint8_t { primary, secondary, danger };
    struct Metrics {
        double height;
        double textSize;
        double padding;
    };
    static Metrics metrics(bool compact, bool onTile);
    static QColor ink(Kind kind);
    static QColor fill(Kind kind, bool hovering, MenuGlass glass);
    static constexpr double disabledOpacity = 0.45;
    static constexpr double pressedScale = 0.98;
    static constexpr double pressDuration = 0.12;

    MacButton(QString title, Kind kind, bool fullWidth, bool compact, std::function<void()> action,
              QWidget* parent = nullptr);

    Metrics metrics() const { return metrics(compact_, environment().onTile); }
    QColor currentFill() const { return fill(kind_, hovering(), environment().menuGlass); }
    // The scale drawn now (it eases to 0.98 while pressed and back on release).
    double scale() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    bool hits(const QPointF& point) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void activated() override;
    void environmentChanged() override;
    void changeEvent(QEvent* event) override;

private:
    QString title_;
    Kind kind_;
    bool fullWidth_;
    bool compact_;
    std::function<void()> action_;
    double scaleFrom_ = 1;
    double scaleTarget_ = 1;
    double scaleStart_ = -1e9;
    FrameDriver* driver_;
};

// A round 34-point button showing one glyph; its label is its tooltip and spoken name.
class MacIconButton : public DesignWidget {
    Q_OBJECT
public:
    static constexpr int side = 34;
    MacIconButton(Glyph glyph, QString label, std::function<void()> action, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {side, side}; }
    bool hits(const QPointF& point) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void activated() override;

private:
    Glyph glyph_;
    std::function<void()> action_;
};

// A wide capsule with a title at the left and a chevron at the right.
class MacDropdownButton : public DesignWidget {
    Q_OBJECT
public:
    AccessibleFacts accessibleFacts() const override { return {QAccessible::ButtonDropDown, std::nullopt, {}, {}}; }
    enum class Chevron : std::uint8_t { down, right };
    static constexpr int height = 36;
    static Glyph glyphOf(Chevron chevron) { return chevron == Chevron::down ? Glyph::chevronDown : Glyph::chevronRight; }

    MacDropdownButton(QString title, Chevron chevron, std::function<void()> action, QWidget* parent = nullptr);
    void setTitle(QString title);
    QSize sizeHint() const override;
    bool hits(const QPointF& point) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void activated() override;

private:
    QString title_;
    Chevron chevron_;
    std::function<void()> action_;
};

// Whether a point lies in the capsule that fills `rect`.
bool inCapsule(const QRectF& rect, const QPointF& point);

}  // namespace dirida_zurudidor_design
