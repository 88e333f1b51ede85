/*
 * Draws small pieces of text, each measuring and painting itself. A widget's sizeHint() and
 * paintEvent() use the same font, padding and gaps, so a change to one has to be made in the
 * other. The texts are set in the constructors, and only the caption's note can be replaced later.
 * The code piece works out its scale and cut from the current width on every paint and keeps the
 * full code for copying. The link hands its activation to a stored action.
 */
#include "DiridaZurudidorDesign/TextPieces.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

#include "DiridaZurudidorDesign/MacColor.h"
#include "DiridaZurudidorDesign/MacFont.h"
#include "DiridaZurudidorDesign/Painting.h"

namespace dirida_zurudidor_design {

namespace {

// Shared by captions and footers, so that their texts start at the same left edge.
constexpr double capPadding = 4;
constexpr double codeHeight = 46;
constexpr double codePadding = 16;
constexpr double codeSize = 20;
constexpr double codeTracking = 3.6;
constexpr double codeMinimumScale = 0.7;

QFont captionFont() {
    return macFont(12, 400);
}

QFont codeFont() {
    QFont f = monoFont(codeSize, QFont::Medium);
    // Absolute spacing adds a fixed amount after each character, whatever its width.
    f.setLetterSpacing(QFont::AbsoluteSpacing, codeTracking);
    return f;
}

// Rounds up, so that a text 41.2 wide gets 42 and its last character is not cut.
int ceilInt(double v) {
    return static_cast<int>(std::ceil(v));
}

}  // namespace

MacCap::MacCap(QString title, std::optional<QString> note, QWidget* parent)
    : DesignWidget(parent), title_(std::move(title)), note_(std::move(note)) {
    setAccessibleName(title_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// An equal note costs nothing, so it can be set on every tick. A new one may have another width,
// hence the new layout as well as the repaint.
void MacCap::setNote(std::optional<QString> note) {
    if (note == note_) {
        return;
    }
    note_ = std::move(note);
    updateGeometry();
    update();
}

// The 8 is the gap between title and note, as in paintEvent(). A title of 60 and a note of 20 ask
// for 8 + 60 + 8 + 20 = 96. The height has padding at the top only.
QSize MacCap::sizeHint() const {
    const QFont f = captionFont();
    double w = 2 * capPadding + paint::textWidth(f, title_);
    if (note_) {
        w += 8 + paint::textWidth(f, *note_);
    }
    return {ceilInt(w), ceilInt(capPadding + paint::lineHeight(f))};
}

void MacCap::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QFont f = captionFont();
    const QRectF line(capPadding, capPadding, width() - 2 * capPadding, paint::lineHeight(f));
    double noteWidth = 0;
    if (note_) {
        noteWidth = paint::textWidth(f, *note_);
        paint::text(p, line, *note_, f, MacColor::textTertiary(), Qt::AlignRight);
    }
    // The note keeps its full width and the title gets the rest: 200 wide with a note of 20 leaves
    // 192 - 28 = 164. The max stops the width from going negative when the note alone fills the
    // line.
    paint::text(p, QRectF(line.left(), line.top(), std::max(0.0, line.width() - (note_ ? noteWidth + 8 : 0)), line.height()),
                title_, f, MacColor::textSecondary());
}

MacFoot::MacFoot(QString text, QWidget* parent) : DesignWidget(parent), text_(std::move(text)) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text_);
}

// Asks for the width of the text on one line; a narrower layout gets its height from
// heightForWidth().
QSize MacFoot::sizeHint() const {
    const double w = 2 * capPadding + paint::textWidth(captionFont(), text_);
    return {ceilInt(w), heightForWidth(ceilInt(w))};
}

int MacFoot::heightForWidth(int width) const {
    // Font, width and the last argument have to match the drawWrapped() call in paintEvent(), or
    // the reserved height would not fit the drawn lines.
    return ceilInt(paint::measureWrapped(*this, captionFont(), text_, width - 2 * capPadding, 2).height);
}

void MacFoot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint::drawWrapped(p, QRectF(capPadding, 0, width() - 2 * capPadding, height()), text_, captionFont(),
                       MacColor::textSecondary(), 2);
}

MacCode::MacCode(QString code, QString spokenPrefix, QWidget* parent)
    : SelectableText(parent), code_(std::move(code)) {
    // Reads code_, because the parameter has already been moved from.
    setAccessibleName(spokenLabel(spokenPrefix, code_));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A click gives it the keyboard focus that a copy shortcut needs, while the Tab key passes it
    // by.
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
}

// "Code" and "A1" give "Code A 1", so a screen reader spells the code instead of reading it as a
// word.
QString MacCode::spokenLabel(const QString& spokenPrefix, const QString& code) {
    QStringList characters;
    for (const QChar c : code) {
        characters << QString(c);
    }
    return spokenPrefix + ' ' + characters.join(' ');
}

QSize MacCode::sizeHint() const {
    return {ceilInt(2 * codePadding + paint::textWidth(codeFont(), code_)), static_cast<int>(codeHeight)};
}

// Just the two paddings, 32 wide, so a layout may squeeze the capsule below its code; codeScale()
// and shownCode() then make the text fit.
QSize MacCode::minimumSizeHint() const {
    return {static_cast<int>(2 * codePadding), static_cast<int>(codeHeight)};
}

QColor MacCode::capsuleFill() const {
    return environment().onTile ? MacTone::raised(environment().menuGlass) : MacTone::sunken(environment().menuGlass);
}

// A capsule 132 wide leaves 100 for the text. A code of 125 is drawn at about 0.8; one of 200
// would need 0.5, stops at 0.7 and is cut by shownCode().
double MacCode::codeScale() const {
    return paint::fitScale(codeFont(), code_, width() - 2 * codePadding, codeMinimumScale);
}

QString MacCode::shownCode() const {
    // The cut is measured in the scaled font that paintEvent() draws with; at full size it would
    // drop characters that fit.
    const QFont f = paint::scaled(codeFont(), codeScale());
    return QFontMetricsF(f).elidedText(code_, Qt::ElideRight, width() - 2 * codePadding);
}

void MacCode::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF capsule(0, (height() - codeHeight) / 2, width(), codeHeight);
    paint::fillCapsule(p, capsule, capsuleFill());
    const QFont f = paint::scaled(codeFont(), codeScale());
    const QRectF box = capsule.adjusted(codePadding, 0, -codePadding, 0);
    if (selected()) {
        // Measured on the whole code, which may be wider than the box when the shown one is cut,
        // hence the limit. It is centred like the text, so it lies right behind it.
        const double w = std::min(box.width(), paint::textWidth(f, code_));
        const double h = paint::lineHeight(f);
        paint::fillRounded(p, QRectF(box.center().x() - w / 2, box.center().y() - h / 2, w, h), 3,
                           palette().color(QPalette::Highlight));
    }
    paint::text(p, box, shownCode(), f, MacColor::text(), Qt::AlignHCenter);
}

// A drag takes the whole code, never a part. It tests buttons(), as button() is always empty in a
// move event.
void MacCode::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) {
        selectAll();
    }
}

MacKeyCap::MacKeyCap(QString text, QWidget* parent) : DesignWidget(parent), text_(std::move(text)) {
    setAccessibleName(text_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The names minimumWidth and height mean this class's constants here and hide the QWidget
// functions. A text of 15 gives 35 and is raised to 40; one of 50.3 gives 70.3 and becomes 71.
QSize MacKeyCap::sizeHint() const {
    const double width = paint::textWidth(macFont(13, 500), text_) + 2 * padding;
    return {std::max(minimumWidth, static_cast<int>(std::ceil(width))), height};
}

void MacKeyCap::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint::fillCapsule(p, rect(), MacTone::raised(environment().menuGlass));
    paint::text(p, QRectF(rect()).adjusted(padding, 0, -padding, 0), text_, macFont(13, 500), MacColor::text(),
                Qt::AlignHCenter);
}

MacLinkButton::MacLinkButton(QString title, std::function<void()> action, QWidget* parent)
    : DesignWidget(parent), title_(std::move(title)), action_(std::move(action)) {
    setPressable(true);
    setAccessibleName(title_);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize MacLinkButton::sizeHint() const {
    const QFont f = captionFont();
    return {ceilInt(paint::textWidth(f, title_)), ceilInt(paint::lineHeight(f))};
}

void MacLinkButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QFont f = captionFont();
    // Set on a local font, so hovering changes the look but not the size that sizeHint() reports.
    f.setUnderline(hovering());
    paint::text(p, rect(), title_, f, hovering() ? MacColor::text() : MacColor::textSecondary());
}

// An empty action is skipped, since calling it would throw.
void MacLinkButton::activated() {
    // From a copy: the action may delete this piece.
    if (const auto action = action_) {
        action();
    }
}

}  // namespace dirida_zurudidor_design
