/*
 * Paints the scene texts, the status capsule and the header's progress bar directly, with sizes
 * computed from the same fonts and constants that the painting uses. Text and pill are fixed by
 * style or kind when made, while the bar works out its fill from the environment's clock each time
 * it is asked. A change of text has to renew the geometry as well as the picture, because wrapped
 * height depends on it.
 */
#include "DiridaZurudidor/WelcomeViews/WelcomePieces.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "DiridaZurudidorDesign/Glyphs.h"
#include "DiridaZurudidorDesign/MacColor.h"
#include "DiridaZurudidorDesign/MacFont.h"
#include "DiridaZurudidorDesign/Painting.h"
#include "DiridaZurudidorDesign/Status.h"

namespace dirida_zurudidor::welcome_views {

using design::MacColor::rgb;
namespace MacColor = design::MacColor;
namespace paint = design::paint;

namespace {

// Rounds up so that a fractional text size is not cut off: 41.2 becomes 42.
int ceilInt(double value) { return static_cast<int>(std::ceil(value)); }

}  // namespace

// The values stand in the order of Look: size, weight, colour, line spacing, tracking. The return
// after the switch gives the body look for a value outside the enumerators.
WelcomeText::Look WelcomeText::look(Style style) {
    switch (style) {
        case Style::title:
            return {19, 500, MacColor::text(), 0, -0.1};
        case Style::body:
            return {12.5, 400, MacColor::textSecondary(), 3, 0};
        case Style::note:
            return {11.5, 400, MacColor::textTertiary(), 2, 0};
        case Style::problem:
            return {12, 500, MacColor::red(), 2, 0};
    }
    return {12.5, 400, MacColor::textSecondary(), 3, 0};
}

WelcomeText::WelcomeText(QString text, Style style, QWidget* parent)
    : DesignWidget(parent), text_(std::move(text)), style_(style) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Layouts consult this flag in the size policy before they ask heightForWidth(), so without it
    // wrapped lines would not add height.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text_);
}

void WelcomeText::setText(QString text) {
    if (text == text_) {
        return;
    }
    text_ = std::move(text);
    setAccessibleName(text_);
    // New text may wrap to another number of lines, so the layout has to measure again; update()
    // repaints even when the size stays the same.
    updateGeometry();
    update();
}

QFont WelcomeText::font() const {
    const Look l = look(style_);
    QFont f = design::macFont(l.size, l.weight);
    if (l.tracking != 0) {
        f.setLetterSpacing(QFont::AbsoluteSpacing, l.tracking);
    }
    return f;
}

// The width the text takes unwrapped, with the height that belongs to it; a narrower layout goes
// through heightForWidth().
QSize WelcomeText::sizeHint() const {
    const int w = ceilInt(paint::textWidth(font(), text_));
    return {w, heightForWidth(w)};
}

// Uses the same font and line spacing as paintEvent(), so the measured height fits the lines
// drawn.
int WelcomeText::heightForWidth(int width) const {
    return ceilInt(paint::measureWrapped(*this, font(), text_, width, look(style_).lineSpacing).height);
}

void WelcomeText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Look l = look(style_);
    paint::drawWrapped(p, QRectF(rect()), text_, font(), l.colour, l.lineSpacing);
}

StatusPill::StatusPill(QString text, panel::PillKind kind, QWidget* parent)
    : DesignWidget(parent), text_(std::move(text)), kind_(kind) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(height);
    setAccessibleName(text_);
    // The done kind gets no dot: dot_ stays null, paintEvent() draws the check, and
    // indicatorWidth() falls back to its side.
    if (kind_ == panel::PillKind::waiting) {
        dot_ = new design::MacStatusDot(design::Signal::waiting, MacColor::bright(), this);
    } else if (kind_ == panel::PillKind::connected) {
        dot_ = new design::MacStatusDot(design::Signal::on, std::nullopt, this);
    }
}

double StatusPill::indicatorWidth() const { return dot_ ? dot_->sizeHint().width() : checkSide; }

QSize StatusPill::sizeHint() const {
    // With the check, the fixed part is 2 * 16 + 16 + 7 = 55, so a text 100.3 wide gives a pill
    // 156 wide.
    const double w = 2 * padding + indicatorWidth() + spacing + paint::textWidth(design::macFont(13, 400), text_);
    return {ceilInt(w), height};
}

void StatusPill::resizeEvent(QResizeEvent*) {
    if (dot_) {
        const QSize side = dot_->sizeHint();
        dot_->move(static_cast<int>(padding), (height - side.height()) / 2);
    }
}

void StatusPill::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint::fillCapsule(p, QRectF(rect()), design::MacTone::sunken(environment().menuGlass));
    if (kind_ == panel::PillKind::done) {
        // Centred in the height: (40 - 16) / 2 puts the disc 12 below the top.
        const QRectF disc(padding, (height - checkSide) / 2, checkSide, checkSide);
        p.setPen(Qt::NoPen);
        p.setBrush(MacColor::bright());
        p.drawEllipse(disc);
        design::glyphs::draw(p, design::Glyph::checkmark, disc, 8, MacColor::dark(), true);
    }
    const double left = padding + indicatorWidth() + spacing;
    // The minimum width is 0, so the pill can be narrower than its paddings and indicator; the
    // bound keeps the box from a negative width.
    const QRectF textBox(left, 0, std::max(0.0, width() - left - padding), height);
    // A breath of the waiting dot asks for its own square only: the text is not set again.
    if (event->region().intersects(textBox.toAlignedRect())) {
        paint::text(p, textBox, text_, design::macFont(13, 400), MacColor::text());
    }
}

// Start and target are equal, so shown() gives the first value whatever the curve says and nothing
// glides. The lambda turns false once the curve has settled.
WelcomeProgressBar::WelcomeProgressBar(double progress, QString label, QWidget* parent)
    : DesignWidget(parent), from_(progress), target_(progress),
      driver_(new design::FrameDriver(this, [this] {
          return !design::curveSettled(move_, environment().now() - start_);
      })) {
    setFixedSize(barWidth, barHeight);
    setAccessibleName(QString::fromUtf8(panel::WelcomeScene::progressLabel.data(),
                                        static_cast<qsizetype>(panel::WelcomeScene::progressLabel.size())));
    setAccessibleDescription(label);
}

void WelcomeProgressBar::setProgress(double progress, QString label, design::MacMotion::Curve move) {
    // Set before the early return, since the step text can change while the share stays the same.
    setAccessibleDescription(label);
    if (progress == target_) {
        return;
    }
    // Read before the target, curve and start time are replaced, because shown() computes from
    // them. Halfway through a glide from 0 to 0.5, a new target of 1 starts from 0.25, so the bar
    // does not jump.
    from_ = shown();
    target_ = progress;
    move_ = move;
    start_ = environment().now();
    driver_->start();
    update();
}

// Interpolates by the curve's progress: 0 gives from_, 1 gives target_.
double WelcomeProgressBar::shown() const {
    const double f = design::curveProgress(move_, environment().now() - start_);
    return panel::WelcomeScene::fill(from_ + (target_ - from_) * f);
}

void WelcomeProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(rect());
    paint::fillCapsule(p, track, MacColor::white(0.12));
    // A share of one third fills 30 of the 90 units; at zero no capsule is drawn.
    const double w = track.width() * shown();
    if (w > 0) {
        paint::fillCapsule(p, QRectF(track.left(), track.top(), w, track.height()), MacColor::bright());
    }
}

}  // namespace dirida_zurudidor::welcome_views
