#pragma once

#include "DiridaZurudidor/Panel/PanelWindow.h"
#include "DiridaZurudidorDesign/WindowSurface.h"

class QPainterPath;
class QVBoxLayout;

namespace dirida_zurudidor::panel_views {

// The panel's ground: the window backdrop and a hairline edge inside the arrowed
// outline, the arrow on the side that faces the tray item; the content sits beside
// the arrow's strip.
class PanelSurface : public dirida_zurudidor_design::WindowSurface {
public:
    explicit PanelSurface(QWidget* parent = nullptr);
    // Moves the arrow (and the strip that holds it, with the content beside it).
    void setArrow(const panel::ArrowPlace& arrow);
    const panel::ArrowPlace& arrow() const { return arrow_; }
    // The column beside the arrow strip that holds the content.
    QVBoxLayout* column() const { return column_; }
    // The arrowed outline of a surface of this size with its arrow so placed.
    static QPainterPath outline(QSize size, const panel::ArrowPlace& arrow);

protected:
    void paintEvent(QPaintEvent* event) override;
    // The panel's rows use the narrower label column.
    dirida_zurudidor_design::DesignEnvironment environmentForChildren() const override {
        return environment().withCompact(true);
    }

private:
    panel::ArrowPlace arrow_;
    QVBoxLayout* column_;
};

}  // namespace dirida_zurudidor::panel_views
