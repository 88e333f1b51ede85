#include "DiridaZurudidorDesign/Status.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QWindow>

#include <array>
#include <cmath>

#include "DiridaZurudidorDesign/MacFont.h"
#include "DiridaZurudidorDesign/Motion.h"
#include "DiridaZurudidorDesign/Painting.h"

namespace dirida_zurudidor_design {

namespace {

constexpr double pulseHalf = 0.55;
constexpr double dimOpacity = 0.25;
constexpr double statusSpacing = 7;
constexpr double capsulePadding = 11;
constexpr double capsuleHeight = 26;

}  // namespace

SignalColours signalColours(Signal signal) {
    switch (signal) {
        case Signal::on:
            return {MacColor::bright(), MacColor::white(0.65), MacColor::text()};
        case Signal::waiting:
        case Signal::paused:
            return {MacColor::textSecondary(), Qt::transparent, MacColor::textSecondary()};
        case Signal::failed:
            return {MacColor::red(), Qt::transparent, MacColor::red()};
    }
    return {MacColor::textSecondary(), Qt::transparent, MacColor::textSecondary()};
}

double pulseOpacity(double elapsed) {
    if (!(elapsed > 0) || !std::isfinite(elapsed)) {
        return 1;
    }
    const double phase = std::fmod(elapsed, 2 * pulseHalf);
    const auto curve = MacMotion::Curve::easeInOut(pulseHalf);
    const double towardsDim = phase < pulseHalf ? curveProgress(curve, phase) : 1 - curveProgress(curve, phase - pulseHalf);
    return 1 - (1 - dimOpacity) * towardsDim;
}

namespace {

// The moments within a half breath at which its opacity has come each step of the
// way, the last one the half's end.
const std::array<double, pulseSteps>& stepTimes() {
    static const std::array<double, pulseSteps> times = [] {
        std::array<double, pulseSteps> found{};
        const auto curve = MacMotion::Curve::easeInOut(pulseHalf);
        for (int k = 1; k < pulseSteps; ++k) {
            const double share = static_cast<double>(k) / pulseSteps;
            double early = 0;
            double late = pulseHalf;
            for (int i = 0; i < 40; ++i) {
                const double middle = (early + late) / 2;
                (curveProgress(curve, middle) < share ? early : late) = middle;
            }
            found[static_cast<std::size_t>(k - 1)] = late;
        }
        found.back() = pulseHalf;
        return found;
    }();
    return times;
}

int milliseconds(double seconds) { return std::max(1, static_cast<int>(std::ceil(seconds * 1000))); }

}  // namespace

double pulseFrameDelay(double elapsed) {
    constexpr double least = 0.001;
    if (!std::isfinite(elapsed)) {
        return pulseHalf;
    }
    const double phase = std::fmod(std::max(0.0, elapsed), pulseHalf);
    for (const double at : stepTimes()) {
        if (at > phase + least) {
            return at - phase;
        }
    }
    // At the very end of a half: the next half's first step.
    return pulseHalf - phase + stepTimes().front();
}

// Follows the owner's window: minimising it, or its losing exposure (unmapped, or a
// compositor that says nobody sees it), makes the breathing look again.
class WindowWatch : public QObject {
public:
    WindowWatch(QWidget* owner, std::function<void()> changed) : QObject(owner), changed_(std::move(changed)) {}

    // Whether `window` can be seen now: not minimised, and not left unexposed by its
    // last exposure. It is watched from now on.
    bool showing(QWidget* window) {
        if (window != window_) {
            if (window_) {
                window_->removeEventFilter(this);
            }
            window_ = window;
            window_->installEventFilter(this);
            unexposed_ = false;
        }
        QWindow* handle = window->windowHandle();
        if (handle != handle_) {
            if (handle_) {
                handle_->removeEventFilter(this);
            }
            handle_ = handle;
            if (handle_) {
                handle_->installEventFilter(this);
            }
            unexposed_ = false;
        }
        return !window->isMinimized() && !unexposed_;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::WindowStateChange) {
            changed_();
        } else if (watched == handle_ && event->type() == QEvent::Expose) {
            unexposed_ = !handle_->isExposed();
            changed_();
        }
        return false;
    }

private:
    std::function<void()> changed_;
    QPointer<QWidget> window_;
    QPointer<QWindow> handle_;
    bool unexposed_ = false;
};

Breathing::Breathing(DesignWidget* owner, std::function<bool()> pulsing)
    : owner_(owner), pulsing_(std::move(pulsing)), driver_(new FrameDriver(owner, [this] { return step(); })),
      watch_(new WindowWatch(owner, [this] { follow(); })) {}

bool Breathing::seen() const { return owner_->isVisible() && watch_->showing(owner_->window()); }

bool Breathing::step() {
    if (!pulsing_() || !start_) {
        return false;
    }
    // The next frame comes when the breath has moved another step.
    driver_->setFrameInterval(milliseconds(pulseFrameDelay(owner_->environment().now() - *start_)));
    return true;
}

void Breathing::follow() {
    if (!pulsing_()) {
        // A dot that stops breathing is at full opacity at once.
        start_.reset();
        driver_->stop();
        return;
    }
    if (!start_) {
        start_ = owner_->environment().now();
    }
    if (!seen()) {
        // Nobody sees it breathe: no frames until the window can be seen again.
        driver_->stop();
    } else if (!driver_->running()) {
        driver_->setFrameInterval(milliseconds(pulseFrameDelay(owner_->environment().now() - *start_)));
        driver_->start();
        // A breath that went on unseen is drawn where it stands now.
        owner_->update();
    }
}

void Breathing::pause() { driver_->stop(); }

double Breathing::opacity() const {
    if (!pulsing_() || !start_) {
        return 1;
    }
    return pulseOpacity(owner_->environment().now() - *start_);
}

MacStatusDot::MacStatusDot(Signal signal, std::optional<QColor> colour, QWidget* parent)
    : DesignWidget(parent), signal_(signal), colour_(std::move(colour)),
      breathing_(this, [this] { return pulsing(); }) {
    setFixedSize(sizeHint());
    // The text beside it, or the row, says the state.
    setAccessibleName(QString());
}

QSize MacStatusDot::sizeHint() const {
    // Room for the glow around the 6-point dot; the dot stays centred.
    const int side = static_cast<int>(diameter + 2 * glowRadius);
    return {side, side};
}

bool MacStatusDot::pulsing() const {
    return signal_ == Signal::waiting && !environment().systemReduceMotion;
}

double MacStatusDot::opacity() const { return breathing_.opacity(); }

void MacStatusDot::setSignal(Signal signal) {
    signal_ = signal;
    breathing_.follow();
    update();
}

void MacStatusDot::showEvent(QShowEvent* event) {
    breathing_.follow();
    DesignWidget::showEvent(event);
}

void MacStatusDot::hideEvent(QHideEvent* event) {
    // Nobody sees a hidden dot breathe.
    breathing_.pause();
    DesignWidget::hideEvent(event);
}

bool MacStatusDot::ticking() const { return breathing_.driver().running(); }

void MacStatusDot::environmentChanged() {
    breathing_.follow();
    update();
}

void MacStatusDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const SignalColours colours = signalColours(signal_);
    p.setOpacity(opacity());
    const QPointF centre(width() / 2.0, height() / 2.0);
    if (colours.glow.alpha() > 0) {
        // A soft halo: rings fading out to the glow radius.
        for (int i = 3; i >= 1; --i) {
            QColor ring = colours.glow;
            ring.setAlphaF(colours.glow.alphaF() * 0.22f);
            p.setPen(Qt::NoPen);
            p.setBrush(ring);
            const double r = diameter / 2 + glowRadius * i / 3.0;
            p.drawEllipse(centre, r, r);
        }
    }
    p.setPen(Qt::NoPen);
    p.setBrush(colour_.value_or(colours.dot));
    p.drawEllipse(centre, diameter / 2, diameter / 2);
}

MacStatus::MacStatus(QString text, Signal signal, bool capsule, QWidget* parent)
    : DesignWidget(parent), text_(std::move(text)), signal_(signal), capsule_(capsule),
      dot_(new MacStatusDot(signal, std::nullopt, this)) {
    setAccessibleName(QStringLiteral("Status: ") + text_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize MacStatus::sizeHint() const {
    const QFont f = macFont(12, 400);
    const double padding = capsule_ ? capsulePadding : 0;
    const double w = 2 * padding + MacStatusDot::diameter + statusSpacing + paint::textWidth(f, text_);
    const double h = capsule_ ? capsuleHeight : std::max(MacStatusDot::diameter, paint::lineHeight(f));
    return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h))};
}

void MacStatus::resizeEvent(QResizeEvent* event) {
    const double padding = capsule_ ? capsulePadding : 0;
    const QSize dotBox = dot_->sizeHint();
    dot_->move(static_cast<int>(std::lround(padding + MacStatusDot::diameter / 2 - dotBox.width() / 2.0)),
               static_cast<int>(std::lround((height() - dotBox.height()) / 2.0)));
    DesignWidget::resizeEvent(event);
}

void MacStatus::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    if (capsule_) {
        paint::fillCapsule(p, rect(), MacColor::hairline());
    }
    const double padding = capsule_ ? capsulePadding : 0;
    const double x = padding + MacStatusDot::diameter + statusSpacing;
    const QRectF textBox(x, 0, width() - x - padding + 1, height());
    // A breath of the dot asks for its own square only: the text is not set again.
    if (event->region().intersects(textBox.toAlignedRect())) {
        paint::text(p, textBox, text_, macFont(12, 400), signalColours(signal_).text, Qt::AlignLeft, Qt::ElideNone);
    }
}

}  // namespace dirida_zurudidor_design
