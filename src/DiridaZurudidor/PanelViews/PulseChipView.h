#pragma once

#include <QFont>
#include <functional>
#include <vector>

#include "DiridaZurudidor/Panel/PanelStatus.h"
#include "DiridaZurudidorDesign/DesignWidget.h"

namespace dirida_zurudidor::panel_views {

// The link pulse in the panel's header: route, round trip and grade on one line in a
// faint capsule that brightens under the pointer; a click anywhere on it opens
// Diagnostics. It grows with its text and never cuts it.
class PulseChipView : public dirida_zurudidor_design::DesignWidget {
public:
    static constexpr double inset = 11;
    static constexpr double chipHeight = 26;
    static constexpr double spacing = 4;
    static constexpr double groundOpacity = 0.10;
    static constexpr double hoverOpacity = 0.06;

    PulseChipView(const panel::PulseChipLabel& label, std::function<void()> open, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    bool hits(const QPointF& point) const override;
    // The white over the ground: brighter at once while hovered.
    double overlayOpacity() const { return hovering() ? hoverOpacity : 0; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void activated() override;

private:
    struct Piece {
        QString text;
        QFont font;
    };
    std::vector<Piece> pieces_;
    std::function<void()> open_;
};

}  // namespace dirida_zurudidor::panel_views
