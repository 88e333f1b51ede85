#include "DiridaZurudidorDesign/Pairing.h"

#include <QEvent>
#include <QWidget>

#include <cmath>

#include "DiridaZurudidorDesign/DesignWidget.h"

namespace dirida_zurudidor_design {

PairingAnswerGate::PairingAnswerGate(QWidget* gated, QString question, bool slidesIn)
    : QObject(gated), gated_(gated), question_(std::move(question)), slidesIn_(slidesIn) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &PairingAnswerGate::poll);
    gated->installEventFilter(this);
    apply();
    if (gated->isVisible()) {
        start();
    }
}

DesignEnvironment PairingAnswerGate::environment() const {
    for (QWidget* w = gated_; w != nullptr; w = w->parentWidget()) {
        if (auto* design = qobject_cast<DesignWidget*>(w)) {
            return design->environment();
        }
    }
    return {};
}

void PairingAnswerGate::setQuestion(const QString& question) {
    if (question == question_) {
        return;
    }
    question_ = question;
    // The old question's gate no longer matches: closed at once, reopened after the wait.
    apply();
    if (!gated_.isNull() && gated_->isVisible()) {
        start();
    }
}

void PairingAnswerGate::start() {
    const DesignEnvironment env = environment();
    const double wait = answerGateWait(asked_, env.arrivalSettles, slidesIn_, env.reduceMotion());
    asked_ = true;
    opensAt_ = env.now() + wait;
    timer_.start(static_cast<int>(std::ceil(wait * 1000)));
}

void PairingAnswerGate::poll() {
    if (!opensAt_ || gated_.isNull()) {
        return;
    }
    if (environment().now() < *opensAt_) {
        // The clock lags the timer by a hair: look again shortly.
        timer_.start(1);
        return;
    }
    opensAt_.reset();
    openFor_ = question_;
    apply();
}

void PairingAnswerGate::apply() {
    if (gated_.isNull()) {
        return;
    }
    // Children a caller disabled stay disabled when the gate opens (Qt keeps them so).
    gated_->setEnabled(isOpen());
    gated_->setAttribute(Qt::WA_TransparentForMouseEvents, !isOpen());
}

bool PairingAnswerGate::eventFilter(QObject* watched, QEvent* event) {
    if (watched == gated_) {
        if (event->type() == QEvent::Show && !opensAt_ && !isOpen()) {
            start();
        } else if (event->type() == QEvent::Hide) {
            // The view went away: its wait is cancelled and never opens the gate.
            timer_.stop();
            opensAt_.reset();
        }
    }
    return QObject::eventFilter(watched, event);
}

PairingSurfaceHolder::PairingSurfaceHolder(QWidget* window, std::string key,
                                           dirida_zurudidor_core::PairingSurfaces& surfaces,
                                           std::function<void(bool)> setPairingVisible)
    : QObject(window), key_(std::move(key)), surfaces_(&surfaces), setPairingVisible_(std::move(setPairingVisible)),
      instance_(dirida_zurudidor_core::PairingSurfaces::Instance::make()) {
    window->installEventFilter(this);
    if (window->isVisible()) {
        hold(true);
    }
}

bool PairingSurfaceHolder::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent()) {
        if (event->type() == QEvent::Show) {
            hold(true);
        } else if (event->type() == QEvent::Hide) {
            hold(false);
        }
    }
    return QObject::eventFilter(watched, event);
}

void PairingSurfaceHolder::hold(bool holding) {
    const std::optional<bool> visible = surfaces_->hold(holding, key_, instance_);
    if (!visible || !setPairingVisible_) {
        return;
    }
    // The list changes now; telling the model is a task of its own, in order.
    QTimer::singleShot(0, this, [tell = setPairingVisible_, now = *visible] { tell(now); });
}

}  // namespace dirida_zurudidor_design
