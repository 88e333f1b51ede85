/*
 * Moves widgets into place and out of it by setting poses on the one motion effect each of them
 * carries. An attached arrival feeds the environment's clock to a model that holds only times and
 * flags; the first time the item is visible starts it, and each frame then turns the model's look
 * into a pose, click handling and the environment of the subtree. Separately, one-off motions for
 * insertion and removal run along a single curve and delete themselves at the end. Both kinds
 * share the effect, so the last pose set on a widget is the one that holds.
 */
#include "DiridaZurudidorDesign/Arrival.h"

#include <QEvent>

#include "DiridaZurudidorDesign/DesignWidget.h"
#include "DiridaZurudidorDesign/MotionEffect.h"

namespace dirida_zurudidor_design {

namespace {

MacMotion::Pose preArrival(const MacMotion::Plan& plan) {
    MacMotion::Pose pose = plan.arrivePose;
    pose.scale = 1;  // arrivals never scale
    return pose;
}

}  // namespace

// Changes nothing, so it can be asked at any time. Until appear() has decided, `arrivingNow`
// stands in, and an item about to arrive already has its starting pose. `settled` means that the
// motion has been scheduled, not that it is over; `ready` marks the end.
ArrivalModel::Look ArrivalModel::look(bool arrivingNow, bool reduceMotion, double now) const {
    const MacMotion::Plan plan = MacMotion::Plan::make(reduceMotion);
    const bool arriving = arrives.value_or(arrivingNow);
    Look look;
    if (arriving && !settled) {
        look.pose = preArrival(plan);
    } else if (arriving) {
        // Negative during the stagger delay: with a delay of 0.1, an item that appears at 10 has
        // its start at 10.1 and begins at -0.1.
        const double elapsed = now - animationStart;
        look.pose = mix(preArrival(plan), MacMotion::Pose::rest(), curveProgress(curve, elapsed));
        look.moving = !curveSettled(curve, elapsed);
    }
    // `moving` stays true even if the curve has come to rest, so that frames go on until tick()
    // sets `ready`; otherwise clicks could stay blocked.
    if (arriving && !ready) {
        look.settles = plan.arrivalEnd(index, cap);
        look.acceptsClicks = false;
        look.moving = true;
    }
    return look;
}

// Only the first call counts, so hiding and showing the item again does not replay its arrival. An
// item that does not arrive gets no `readyAt` and rests from the start.
void ArrivalModel::appear(bool arrivingNow, bool reduceMotion, double now) {
    if (arrives) {
        return;
    }
    arrives = arrivingNow;
    settled = true;
    if (!arrivingNow) {
        return;
    }
    const MacMotion::Plan plan = MacMotion::Plan::make(reduceMotion);
    const double delay = plan.arrivalDelay(index, cap);
    curve = plan.arrive;
    animationStart = now + delay;
    readyAt = now + delay + settleTime(plan.arrive);
}

// Returns true once at most, as `ready` is never taken back.
bool ArrivalModel::tick(double now) {
    if (ready || !readyAt || now < *readyAt) {
        return false;
    }
    ready = true;
    return true;
}

// A widget holds a single graphics effect, and setting one deletes the one before, so an effect of
// another kind is replaced here.
MotionEffect* motionEffect(QWidget* widget) {
    if (auto* existing = qobject_cast<MotionEffect*>(widget->graphicsEffect())) {
        return existing;
    }
    auto* effect = new MotionEffect(widget);
    widget->setGraphicsEffect(effect);
    return effect;
}

MacArrival::MacArrival(QWidget* item, int index, std::optional<int> cap, const DesignEnvironment& environment)
    : QObject(item), item_(item), env_(environment), effect_(motionEffect(item)),
      driver_(new FrameDriver(item, [this] { return frame(); })) {
    setObjectName(QStringLiteral("MacArrival"));
    model_.index = index;
    model_.cap = cap;
    item->installEventFilter(this);
    // Sets the starting pose before the item is first painted; an item already visible gets no
    // Show event, so its arrival begins right below.
    apply();
    if (item->isVisible()) {
        model_.appear(env_.arriving, env_.reduceMotion(), env_.now());
        apply();
        driver_->start();
    }
}

MacArrival* MacArrival::of(QWidget* item) {
    return item == nullptr ? nullptr : item->findChild<MacArrival*>(QStringLiteral("MacArrival"), Qt::FindDirectChildrenOnly);
}

// Once the first appearance has been decided, a new `arriving` value no longer changes whether the
// item arrives.
void MacArrival::setEnvironment(const DesignEnvironment& environment) {
    env_ = environment;
    apply();
}

ArrivalModel::Look MacArrival::look() const {
    return model_.look(env_.arriving, env_.reduceMotion(), env_.now());
}

bool MacArrival::frame() {
    // Ticks before applying, so the frame in which the item becomes ready also gives it its clicks
    // back.
    model_.tick(env_.now());
    apply();
    return look().moving;
}

bool MacArrival::eventFilter(QObject* watched, QEvent* event) {
    if (watched == item_ && event->type() == QEvent::Show && !model_.arrives) {
        model_.appear(env_.arriving, env_.reduceMotion(), env_.now());
        apply();
        driver_->start();
    }
    return QObject::eventFilter(watched, event);
}

void MacArrival::apply() {
    if (item_.isNull()) {
        return;
    }
    const ArrivalModel::Look l = look();
    effect_->setPose(l.pose);
    item_->setAttribute(Qt::WA_TransparentForMouseEvents, !l.acceptsClicks);
    // Handed down on every application: the container may have handed its own value
    // (without this arrival's settle time) since.
    DesignWidget::handDown(item_, env_.withArrivalSettles(l.settles));
}

namespace {

// A pose (and for leaving, a height) moving along one curve; it belongs to the item.
class PoseMotion : public QObject {
public:
    PoseMotion(QWidget* item, const DesignEnvironment& environment, MacMotion::Pose from, MacMotion::Pose to,
               MacMotion::Curve curve, std::optional<int> collapseFrom, std::function<void(QWidget*)> done)
        : QObject(item), item_(item), env_(environment), from_(from), to_(to), curve_(curve),
          collapseFrom_(collapseFrom), done_(std::move(done)), start_(environment.now()),
          driver_(new FrameDriver(item, [this] { return frame(); })) {
        // The first pose is set at once, not a frame later, so the item does not flash in its old
        // state.
        frame();
        driver_->start();
    }

    FrameDriver* driver() const { return driver_; }

    bool frame() {
        if (item_.isNull()) {
            return false;
        }
        const double elapsed = env_.now() - start_;
        const double f = curveProgress(curve_, elapsed);
        motionEffect(item_)->setPose(mix(from_, to_, f));
        if (collapseFrom_) {
            // Whatever height the item insisted on, it now closes to nothing.
            item_->setMinimumHeight(0);
            // An item 80 high is at most 60 high when f is 0.25, and 0 at the end.
            item_->setMaximumHeight(static_cast<int>(std::lround(*collapseFrom_ * (1 - f))));
        }
        if (!curveSettled(curve_, elapsed)) {
            return true;
        }
        finish();
        return false;
    }

private:
    void finish() {
        QPointer<QWidget> item = item_;
        // `done` may delete the item, and with it this object, its child; so it runs last, from a
        // local copy. The driver may be calling this very code, hence deleteLater().
        auto done = std::move(done_);
        driver_->deleteLater();
        deleteLater();
        if (done && !item.isNull()) {
            done(item);
        }
    }

    QPointer<QWidget> item_;
    DesignEnvironment env_;
    MacMotion::Pose from_;
    MacMotion::Pose to_;
    MacMotion::Curve curve_;
    std::optional<int> collapseFrom_;
    std::function<void(QWidget*)> done_;
    double start_;
    FrameDriver* driver_;
};

}  // namespace

FrameDriver* arriveIn(QWidget* item, const DesignEnvironment& environment) {
    const MacMotion::Plan plan = environment.plan();
    MacMotion::Pose from = plan.arrivePose;
    from.scale = 1;
    return (new PoseMotion(item, environment, from, MacMotion::Pose::rest(), plan.arrive, std::nullopt, {}))->driver();
}

FrameDriver* leave(QWidget* item, const DesignEnvironment& environment, std::function<void(QWidget*)> removed) {
    const MacMotion::Plan plan = environment.plan();
    MacMotion::Pose to = plan.exitPose;
    to.offsetY = 0;  // leaving items do not move down
    MotionEffect* effect = motionEffect(item);
    // The picture is taken before the height starts closing, so the content keeps its
    // natural height and is cut from the bottom.
    effect->setPose(MacMotion::Pose::rest());
    // Switched off for the grab, so that the picture shows the plain widget, and on again to draw
    // the frozen picture.
    effect->setEnabled(false);
    const QPixmap picture = item->grab();
    effect->setEnabled(true);
    effect->freeze(picture);
    item->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    item->setFocusPolicy(Qt::NoFocus);
    // A callback from the caller replaces this default entirely, so hiding and deleting the item
    // is then up to the caller.
    if (!removed) {
        removed = [](QWidget* gone) {
            gone->hide();
            gone->deleteLater();
        };
    }
    return (new PoseMotion(item, environment, MacMotion::Pose::rest(), to, plan.exit, item->height(), std::move(removed)))
        ->driver();
}

}  // namespace dirida_zurudidor_design
