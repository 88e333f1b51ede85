#pragma once

#include <QImage>

#include "DiridaZurudidorDesign/DesignWidget.h"

namespace dirida_zurudidor_design {
class FrameDriver;
}

namespace dirida_zurudidor::settings_views {

// The picture of a page that was just replaced, laid over where it stood: it
// fades to the motion plan's exit pose (a little blurred and smaller, or only
// fading under reduced motion) along the plan's exit curve, takes no clicks,
// and deletes itself once the curve has run.
class PageExit : public dirida_zurudidor_design::DesignWidget {
    Q_OBJECT
public:
    PageExit(QImage picture, const dirida_zurudidor_design::DesignEnvironment& environment, QWidget* parent);

    // The pose drawn now.
    dirida_zurudidor_core::MacMotion::Pose pose() const;
    bool done() const;
    // One frame at the clock's time (the frame driver calls it; tests call it by hand).
    void frame();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
    double start_;
    dirida_zurudidor_design::FrameDriver* driver_;
};

}  // namespace dirida_zurudidor::settings_views
