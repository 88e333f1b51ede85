#pragma once

#include <QMargins>
#include <QPointer>
#include <QTimer>

#include <optional>

#include "DiridaZurudidor/GuideViews/Appearance.h"
#include "DiridaZurudidor/GuideViews/InputAccessPicture.h"
#include "DiridaZurudidorDesign/DesignWidget.h"

namespace dirida_zurudidor::guide_views {

// The small picture beside the input-access guide: a terminal playing its four-second
// loop, in which the udev rule is saved and applied and Vesk XT's access to /dev/uinput
// turns on. It holds still when given a fixed time, under reduced motion (the access-on
// still) and otherwise follows the loop from the moment it first shows. It draws the
// desktop's light or dark look unless one is forced.
class AccessibilityHowTo : public dirida_zurudidor_design::DesignWidget {
    Q_OBJECT
public:
    // Room around the picture for its shadows.
    static constexpr QMargins shadowRoom{14, 6, 14, 22};
    // At most 30 drawings a second while it plays.
    static constexpr int frameMillis = 34;

    AccessibilityHowTo(std::optional<double> frozenAt, QWidget* parent = nullptr,
                       Appearance* appearance = nullptr);

    void setFrozenAt(std::optional<double> frozenAt);
    std::optional<double> frozenAt() const { return frozenAt_; }
    // Forces the dark (true) or light (false) picture; none follows the desktop.
    void setForcedDark(std::optional<bool> dark);

    // Whether the loop is playing now.
    bool animating() const { return timer_.isActive(); }
    // What is drawn now.
    InputAccessPicture picture() const;
    // Where the pane lies within the widget.
    QRectF pictureRect() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void environmentChanged() override;

private:
    bool stillPicture() const;
    void followMotion();

    std::optional<double> frozenAt_;
    std::optional<bool> forcedDark_;
    QPointer<Appearance> appearance_;
    bool systemDark_;
    // The loop's origin on the environment's clock, set when it first plays.
    std::optional<double> start_;
    QTimer timer_;
};

}  // namespace dirida_zurudidor::guide_views
