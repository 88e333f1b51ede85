#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>

#include "DiridaZurudidorCore/PairingSurfaces.h"
#include "DiridaZurudidorDesign/DesignEnvironment.h"

class QWidget;

namespace dirida_zurudidor_design {

using dirida_zurudidor_core::answerGateWait;

// Keeps the answer controls of a question disabled until the question has been on screen
// for the wait, and again for a new question. It belongs to the gated widget and stops
// with it; a wait cut short (the widget hid, the question changed) never opens the gate.
class PairingAnswerGate : public QObject {
    Q_OBJECT
public:
    static constexpr double minimumWait = dirida_zurudidor_core::answerGateMinimumWait;

    PairingAnswerGate(QWidget* gated, QString question, bool slidesIn);

    void setQuestion(const QString& question);
    bool isOpen() const { return openFor_ == question_; }
    bool asked() const { return asked_; }
    // When the pending wait ends (clock time), if a wait is pending.
    std::optional<double> opensAt() const { return opensAt_; }
    // Opens the gate if its wait has passed by the clock (the timer calls it; tests too).
    void poll();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void start();
    void apply();
    DesignEnvironment environment() const;

    QPointer<QWidget> gated_;
    QString question_;
    bool slidesIn_;
    std::optional<QString> openFor_;
    bool asked_ = false;
    std::optional<double> opensAt_;
    QTimer timer_;
};

// Holds a pairing surface under a key while its widget is shown, and tells the model
// (through `setPairingVisible`, in a task of its own) whenever pairing became visible
// or hidden as a result. `surfaces` is the model's list and must outlive the holder.
class PairingSurfaceHolder : public QObject {
    Q_OBJECT
public:
    PairingSurfaceHolder(QWidget* window, std::string key, dirida_zurudidor_core::PairingSurfaces& surfaces,
                         std::function<void(bool)> setPairingVisible);
    const dirida_zurudidor_core::PairingSurfaces::Instance& instance() const { return instance_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void hold(bool holding);

    std::string key_;
    dirida_zurudidor_core::PairingSurfaces* surfaces_;
    std::function<void(bool)> setPairingVisible_;
    dirida_zurudidor_core::PairingSurfaces::Instance instance_;
};

}  // namespace dirida_zurudidor_design
