#pragma once

#include <QRectF>
#include <QSize>

#include "DiridaZurudidorDesign/DesignWidget.h"

namespace dirida_zurudidor::guide_views {

// The still picture beside the screen guide: the desk in Display mode, this computer's
// screen lit and the iPad beside it showing that screen. There is no switch to show: X11
// lets Vesk XT read the screen without asking. It takes the room of the settings-pane
// picture, shadows included, so both cards line up.
class ShowingPicture : public dirida_zurudidor_design::DesignWidget {
    Q_OBJECT
public:
    static constexpr double cornerRadius = 10;

    explicit ShowingPicture(QWidget* parent = nullptr);

    // Where the picture lies within the widget.
    QRectF pictureRect() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace dirida_zurudidor::guide_views
