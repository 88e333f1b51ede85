/*
 * Draws and sizes two pieces of a menu-like panel: a command row that runs a callback, and a
 * read-only value that is cut in the middle when the width is short. The full text stays in the
 * field, while its label holds only what fits; layOut works that out again at each resize, from
 * textRect and textFont. Copying from a cut value is caught on its way to the label, so that the
 * clipboard gets the full text.
 */
#include "DiridaZurudidorDesign/MenuPieces.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>

#include <cmath>

#include "DiridaZurudidorDesign/MacFont.h"
#include "DiridaZurudidorDesign/Painting.h"

namespace dirida_zurudidor_design {

namespace {
constexpr double itemPadding = 12;
constexpr double itemGap = 8;
constexpr double fieldLead = 14;
constexpr double fieldGap = 8;
}  // namespace

MacMenuItem::MacMenuItem(QString title, QString shortcut, std::function<void()> action, QWidget* parent)
    : DesignWidget(parent), title_(std::move(title)), shortcut_(std::move(shortcut)), action_(std::move(action)) {
    setPressable(true);
    setAccessibleName(title_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(height);
}

QSize MacMenuItem::sizeHint() const {
    // With a title of 50.2 and a shortcut of 20 the row asks for 24 + 50.2 + 8 + 20 = 102.2,
    // rounded up to 103 so that no fraction is lost.
    double w = 2 * itemPadding + paint::textWidth(macFont(14, 400), title_);
    if (!shortcut_.isEmpty()) {
        w += itemGap + paint::textWidth(macFont(13, 400), shortcut_);
    }
    return {static_cast<int>(std::ceil(w)), height};
}

void MacMenuItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (hovering()) {
        paint::fillCapsule(p, rect(), MacColor::white(0.06));
    }
    const QRectF row = QRectF(rect()).adjusted(itemPadding, 0, -itemPadding, 0);
    double shortcutWidth = 0;
    if (!shortcut_.isEmpty()) {
        shortcutWidth = paint::textWidth(macFont(13, 400), shortcut_);
        paint::text(p, row, shortcut_, macFont(13, 400), MacColor::textSecondary(), Qt::AlignRight, Qt::ElideNone);
    }
    // The shortcut isn't elided, so the title gives way: in a 200-wide row with a shortcut of 30
    // it gets 176 - 30 - 8 = 138, and never less than 0.
    paint::text(p, QRectF(row.left(), 0, std::max(0.0, row.width() - shortcutWidth - (shortcutWidth > 0 ? itemGap : 0)), height),
                title_, macFont(14, 400), MacColor::text());
}

void MacMenuItem::activated() {
    // From a copy: the action may delete this piece.
    if (const auto action = action_) {
        action();
    }
}

MacField::MacField(QString text, bool mono, QWidget* trailing, QWidget* parent)
    : DesignWidget(parent), text_(std::move(text)), mono_(mono), trailing_(trailing), label_(new QLabel(this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(height);
    if (trailing_ != nullptr) {
        trailing_->setParent(this);
    }
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label_->setFont(textFont());
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, MacColor::textSecondary());
    palette.setColor(QPalette::Highlight, MacColor::white(0.25));
    palette.setColor(QPalette::HighlightedText, MacColor::text());
    label_->setPalette(palette);
    label_->setAttribute(Qt::WA_TranslucentBackground);
    label_->setAccessibleName(text_);
    // Keys and context menus go to the label, not to the field, so the field has to watch it to
    // replace its copying.
    label_->installEventFilter(this);
    layOut();
}

void MacField::copy() const {
    QApplication::clipboard()->setText(text_);
}

// Steps in only while the value is cut; returning true keeps the event from the label, which would
// copy the shortened text it holds.
bool MacField::eventFilter(QObject* watched, QEvent* event) {
    // What is selected of a value shown whole is copied as the label copies it.
    if (watched != label_ || shownText() == text_) {
        return DesignWidget::eventFilter(watched, event);
    }
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        copy();
        return true;
    }
    if (event->type() == QEvent::ContextMenu) {
        QMenu menu(label_);
        menu.addAction(tr("Copy"), this, [this] { copy(); });
        menu.exec(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    return DesignWidget::eventFilter(watched, event);
}

QFont MacField::textFont() const {
    if (mono_) {
        QFont f = monoFont(12, QFont::Normal);
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0.48);
        return f;
    }
    return macFont(12, 400);
}

// At width 200 a 28-wide trailing widget leaves the text 200 - 3 - 28 - 8 - 14 = 147, and no
// widget leaves it 200 - 14 - 14 = 172.
QRectF MacField::textRect() const {
    const double trailingWidth = trailing_ != nullptr ? trailing_->sizeHint().width() : 0;
    const double after = trailing_ != nullptr ? 3 : fieldLead;
    const double right = width() - after - trailingWidth - (trailing_ != nullptr ? fieldGap : 0);
    return {fieldLead, 0, std::max(0.0, right - fieldLead), static_cast<double>(height)};
}

QString MacField::shownText() const {
    // Cut from text_ each time, not from the label, so a field that widens again gets its letters
    // back.
    return QFontMetricsF(textFont()).elidedText(text_, Qt::ElideMiddle, textRect().width());
}

QSize MacField::sizeHint() const {
    // Adds up the same margins that textRect takes away, so at the hinted width the whole value
    // has room.
    const double trailingWidth = trailing_ != nullptr ? trailing_->sizeHint().width() + fieldGap + 3 : fieldLead;
    return {static_cast<int>(std::ceil(fieldLead + paint::textWidth(textFont(), text_) + trailingWidth)), height};
}

void MacField::layOut() {
    const QRectF text = textRect();
    label_->setText(shownText());
    const int lineHeight = static_cast<int>(std::ceil(paint::lineHeight(textFont())));
    // The width is rounded up, since a label a fraction narrower than its text could clip the last
    // letter.
    label_->setGeometry(static_cast<int>(text.left()), (height - lineHeight) / 2, static_cast<int>(std::ceil(text.width())),
                        lineHeight);
    if (trailing_ != nullptr) {
        const QSize s = trailing_->sizeHint();
        trailing_->setGeometry(width() - 3 - s.width(), (height - s.height()) / 2, s.width(), s.height());
    }
}

void MacField::resizeEvent(QResizeEvent* event) {
    layOut();
    DesignWidget::resizeEvent(event);
}

void MacField::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint::fillCapsule(p, rect(), MacTone::raised(environment().menuGlass));
}

}  // namespace dirida_zurudidor_design
