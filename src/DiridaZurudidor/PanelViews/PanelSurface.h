#pragma once

#include "DiridaZurudidorDesign/WindowSurface.h"

class QPainterPath;
class QVBoxLayout;

namespace dirida_zurudidor::panel_views {

// The panel's ground: the window backdrop and a hairline edge inside the arrowed
// outline, the arrow's tip at arrowX along the top; the content sits below the arrow.
class PanelSurface : public dirida_zurudidor_design::WindowSurface {
public:
    explicit PanelSurface(QWidget* parent = nullptr);
    void setArrowX(double arrowX);
    double arrowX() const { return arrowX_; }
    // The column under the arrow strip that holds the content.
    QVBoxLayout* column() const { return column_; }
    // The arrowed outline of a surface of this size with the tip at arrowX.
    static QPainterPath outline(QSize size, double arrowX);

protected:
    void paintEvent(QPaintEvent* event) override;
    // The panel's rows use the narrower label column.
    dirida_zurudidor_design::DesignEnvironment environmentForChildren() const override {
        return environment().withCompact(true);
    }

private:
    double arrowX_;
    QVBoxLayout* column_;
};

}  // namespace dirida_zurudidor::panel_views
