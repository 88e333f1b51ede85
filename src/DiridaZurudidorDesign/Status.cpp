#include "DiridaZurudidorDesign/Status.h"

#include <QPaintEvent>
#include <QPainter>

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

Breathing::Breathing(DesignWidget* owner, std::function<bool()> pulsing)
    : owner_(owner), pulsing_(std::move(pulsing)), driver_(new FrameDriver(owner, pulsing_)) {}

void Breathing::follow() {
    if (pulsing_()) {
        if (!start_) {
            start_ = owner_->environment().now();
        }
        if (owner_->isVisible()) {
            driver_->start();
        }
    } else {
        // A dot that stops breathing is at full opacity at once.
        start_.reset();
        driver_->stop();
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
    breathing_.driver().setFrameInterval(pulseFrameMs);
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
