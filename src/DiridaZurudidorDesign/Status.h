#pragma once

#include <functional>
#include <optional>

#include "DiridaZurudidorCore/CompanionStatus.h"
#include "DiridaZurudidorDesign/DesignWidget.h"

namespace dirida_zurudidor_design {

class FrameDriver;
using Signal = dirida_zurudidor_core::CompanionStatus::Signal;

// The colours of a signal: the dot's fill, its glow (clear but for `on`), the text.
struct SignalColours {
    QColor dot;
    QColor glow;
    QColor text;
};
SignalColours signalColours(Signal signal);

// The opacity of a waiting dot `elapsed` seconds after it began to breathe: from 1 down
// to 0.25 in 0.55 s along an ease-in-out, back in 0.55 s, and so on.
double pulseOpacity(double elapsed);

// A breath is drawn again only when its opacity has moved by one of this many equal
// steps of each half: the frames fall close together where the curve is steep and
// thin out where it turns, about nine a second, none of them a visible jump.
inline constexpr int pulseSteps = 5;
// Seconds from `elapsed` to the breath's next step (a frame). Never less than a
// millisecond; a breath that has not begun takes its first step at once.
double pulseFrameDelay(double elapsed);

class WindowWatch;

// The breathing of a status dot: when it began, on its owner's clock, and the frames
// that redraw the owner, one a step of the breath, which run only while it breathes
// and the owner can be seen: shown, its window neither minimised nor unexposed.
class Breathing {
public:
    // `pulsing` says whether the owner breathes now.
    Breathing(DesignWidget* owner, std::function<bool()> pulsing);
    // Starts or ends the breathing as the owner's state now asks (call it whenever the
    // signal or the environment changes and when the owner is shown; its window's
    // minimising and exposure it follows by itself).
    void follow();
    // The owner was hidden: its frames stop, and the breathing goes on where the clock
    // stands when it is shown again.
    void pause();
    // The dot's opacity now: 1 unless it breathes.
    double opacity() const;
    FrameDriver& driver() const { return *driver_; }

private:
    bool seen() const;
    bool step();

    DesignWidget* owner_;
    std::function<bool()> pulsing_;
    std::optional<double> start_;
    FrameDriver* driver_;
    WindowWatch* watch_;
};

// The 6-point dot that says how the link is: steady, or breathing while waiting (unless
// the desktop asks for reduced motion).
class MacStatusDot : public DesignWidget {
    Q_OBJECT
public:
    // Hidden from assistive technology: the text beside it, or its row, says the state.
    AccessibleFacts accessibleFacts() const override { return {QAccessible::NoRole, std::nullopt, {}, {}}; }
    static constexpr double diameter = 6;
    // The soft halo around the "on" dot reaches this far beyond it: whoever places a
    // dot leaves it this room, or the halo is cut.
    static constexpr double glowRadius = 3;
    explicit MacStatusDot(Signal signal, std::optional<QColor> colour = std::nullopt, QWidget* parent = nullptr);

    void setSignal(Signal signal);
    Signal signal() const { return signal_; }
    bool pulsing() const;
    // Whether its frames run: only while it pulses and can be seen.
    bool ticking() const;
    // The dot's opacity now.
    double opacity() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void environmentChanged() override;

private:
    Signal signal_;
    std::optional<QColor> colour_;
    Breathing breathing_;
};

// The dot with a short text beside it, optionally in a faint capsule.
class MacStatus : public DesignWidget {
    Q_OBJECT
public:
    AccessibleFacts accessibleFacts() const override { return {QAccessible::StaticText, std::nullopt, {}, {}}; }
    MacStatus(QString text, Signal signal, bool capsule, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    MacStatusDot* dot() const { return dot_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString text_;
    Signal signal_;
    bool capsule_;
    MacStatusDot* dot_;
};

}  // namespace dirida_zurudidor_design
