#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "DiridaZurudidorDesign/DesignEnvironment.h"
#include "DiridaZurudidorDesign/Motion.h"

namespace dirida_zurudidor_design {

class MotionEffect;

// The arrival of one item of a list or page, as a pure state: the first appearance
// decides whether it arrives; an arriving item waits its stagger delay, moves to rest
// along the plan's arrive curve and takes clicks only once that curve has settled.
struct ArrivalModel {
    int index = 0;
    std::optional<int> cap;

    std::optional<bool> arrives;
    bool settled = false;
    bool ready = false;
    MacMotion::Curve curve;
    double animationStart = 0;
    std::optional<double> readyAt;

    struct Look {
        MacMotion::Pose pose;
        // What the item's subtree reads as the time until its arrival comes to rest.
        double settles = 0;
        bool acceptsClicks = true;
        // Something still changes with time.
        bool moving = false;
    };

    Look look(bool arrivingNow, bool reduceMotion, double now) const;
    void appear(bool arrivingNow, bool reduceMotion, double now);
    // True when the item became ready at this time.
    bool tick(double now);
};

// Attaches an arrival to a widget (the item); it belongs to the item and goes with it.
class MacArrival : public QObject {
    Q_OBJECT
public:
    MacArrival(QWidget* item, int index, std::optional<int> cap, const DesignEnvironment& environment);

    void setEnvironment(const DesignEnvironment& environment);
    const ArrivalModel& model() const { return model_; }
    ArrivalModel::Look look() const;
    // One frame at the clock's time (the frame driver calls it; tests call it by hand).
    bool frame();

    static MacArrival* of(QWidget* item);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply();

    QPointer<QWidget> item_;
    DesignEnvironment env_;
    ArrivalModel model_;
    MotionEffect* effect_;
    FrameDriver* driver_;
};

// The effect of the motion layer on a widget, installed on first use.
MotionEffect* motionEffect(QWidget* widget);

// Insertion: the item comes in from the plan's arrive pose along its arrive curve.
// Both return the frame driver of the motion (it stops and goes when the motion ends).
FrameDriver* arriveIn(QWidget* item, const DesignEnvironment& environment);
// Removal: the item shrinks to the exit pose while its height closes to 0 from the
// bottom (neighbours move up), takes no clicks, and is then handed to `removed`
// (by default hidden and deleted).
FrameDriver* leave(QWidget* item, const DesignEnvironment& environment, std::function<void(QWidget*)> removed = {});

}  // namespace dirida_zurudidor_design
