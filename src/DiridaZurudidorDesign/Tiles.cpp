/*
 * Builds tiles and the rows that sit in them. A tile paints its fill behind one content widget;
 * the rows pass null to its constructor, assemble a label or title with a control, and hand the
 * result to setContent, which accepts content once. Text blocks paint wrapped text and report a
 * height for a given width, so measuring and painting must share fonts and limits. In a toggle
 * row, row clicks and switch changes both pass through setOn before the callback runs.
 */
#include "DiridaZurudidorDesign/Tiles.h"

#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "DiridaZurudidorDesign/MacFont.h"
#include "DiridaZurudidorDesign/Painting.h"
#include "DiridaZurudidorDesign/Switch.h"

namespace dirida_zurudidor_design {

// The width cap is tested first, so it overrides even a stretching policy. With a minimum of 40, a
// hint of 60 and a maximum of 60, 60 <= max(40, 60) holds and the answer is false.
bool growsAcross(const QWidget* piece) {
    // Held to its own width (a fixed width, or a maximum no wider than it asks for): it cannot.
    if (piece->maximumWidth() <= std::max(piece->minimumWidth(), piece->sizeHint().width())) {
        return false;
    }
    const QSizePolicy policy = piece->sizePolicy();
    if (policy.horizontalStretch() > 0 || (policy.expandingDirections() & Qt::Horizontal)) {
        return true;
    }
    // A plain holder grows with what it holds.
    const QLayout* layout = piece->layout();
    if (layout == nullptr || (policy.horizontalPolicy() & QSizePolicy::GrowFlag) == 0) {
        return false;
    }
    for (int i = 0; i < layout->count(); ++i) {
        // Spacers and nested layouts give a null widget() and are passed over, so only widgets
        // placed directly in this layout are asked; the recursion then descends into their
        // layouts.
        if (const QWidget* inner = layout->itemAt(i)->widget(); inner != nullptr && growsAcross(inner)) {
            return true;
        }
    }
    return false;
}

// The first matching flag wins: stackedRow over stacked over tall. The numbers are leading,
// trailing, vertical and radius, so a stacked row gets 18 at the left, 8 at the right, 14 above
// and below, and corners of 22.
MacTile::Metrics MacTile::metrics(const Flags& flags) {
    if (flags.stackedRow) {
        return {18, 8, 14, 22};
    }
    if (flags.stacked) {
        return {18, 16, 14, 22};
    }
    if (flags.tall) {
        return {18, 6, 9, 25};
    }
    return {18, 6, 6, 25};
}

MacTile::MacTile(Flags flags, QWidget* content, QWidget* parent)
    : DesignWidget(parent), flags_(flags), content_(content) {
    const Metrics m = metrics(flags_);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(static_cast<int>(m.leading), static_cast<int>(m.vertical), static_cast<int>(m.trailing),
                               static_cast<int>(m.vertical));
    layout->setSpacing(0);
    // setContent refuses a tile that already has content, so the member filled by the initialiser
    // list is cleared before the call. With a null argument it stays null, and a subclass can
    // still supply content later.
    content_ = nullptr;
    setContent(content);
    setMinimumHeight(minimumHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
}

// Null and second calls are ignored. The cast relies on the box layout the constructor installed,
// and the alignment is vertical only, so the content gets the full width between the margins.
void MacTile::setContent(QWidget* content) {
    if (content == nullptr || content_ != nullptr) {
        return;
    }
    content_ = content;
    content_->setParent(this);
    static_cast<QBoxLayout*>(layout())->addWidget(content_, 1, Qt::AlignVCenter);
}

QColor MacTile::fill() const {
    return flags_.lifted ? MacTone::lifted(environment().menuGlass) : MacTone::sunken(environment().menuGlass);
}

// The fill and the content fade separately, because child widgets do not paint through this tile's
// painter: paintEvent applies opacity_, and an effect covers the content with everything in it.
// Content must be set before the call to be faded. The widget owns its effect, and setting another
// or null deletes the old one.
void MacTile::setTileOpacity(double opacity) {
    opacity_ = opacity;
    if (content_ != nullptr && opacity < 1) {
        auto* fade = new QGraphicsOpacityEffect(content_);
        fade->setOpacity(opacity);
        content_->setGraphicsEffect(fade);
    } else if (content_ != nullptr) {
        content_->setGraphicsEffect(nullptr);
    }
    update();
}

void MacTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setOpacity(opacity_);
    paint::fillRounded(p, rect(), metrics(flags_).radius, fill());
}

TextBlock::TextBlock(QString head, std::optional<QString> sub, std::optional<Signal> signal, Style style,
                     QWidget* parent)
    : DesignWidget(parent), head_(std::move(head)), sub_(std::move(sub)), style_(std::move(style)) {
    if (signal) {
        dot_ = new MacStatusDot(*signal, std::nullopt, this);
    }
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

double TextBlock::textLeft() const {
    // The dot keeps the room of its halo at the left, so the halo is not cut.
    return dot_ != nullptr ? MacStatusDot::glowRadius + MacStatusDot::diameter + style_.dotGap : 0;
}

int TextBlock::headLines(int width) const {
    return paint::measureWrapped(*this, macFont(style_.headSize, 400), head_, width - textLeft(), 0,
                                 style_.headMaxLines)
        .lines;
}

QSize TextBlock::sizeHint() const {
    double w = textLeft() + paint::textWidth(macFont(style_.headSize, 400), head_);
    if (sub_) {
        w = std::max(w, paint::textWidth(macFont(12, 400), *sub_));
    }
    const int width = static_cast<int>(std::ceil(w));
    return {width, heightForWidth(width)};
}

// Mirrors paintEvent: the head wraps in the width right of the dot, the second text in the whole
// width. A change of font, spacing or line limit here has to be made there too, or the text no
// longer matches its reserved height.
int TextBlock::heightForWidth(int width) const {
    double h = paint::measureWrapped(*this, macFont(style_.headSize, 400), head_, width - textLeft(), 0,
                                     style_.headMaxLines)
                   .height;
    if (sub_) {
        h += style_.spacing + paint::measureWrapped(*this, macFont(12, 400), *sub_, width,
                                                    style_.subLineSpacing, style_.subMaxLines)
                                  .height;
    }
    return static_cast<int>(std::ceil(h));
}

void TextBlock::resizeEvent(QResizeEvent* event) {
    if (dot_ != nullptr) {
        const double firstLine = paint::lineHeight(macFont(style_.headSize, 400));
        const QSize box = dot_->sizeHint();
        // Centres the dot's box on the dot's place: across, half a diameter past glowRadius; down,
        // the middle of the first line, so the dot stays there when the head wraps.
        dot_->move(static_cast<int>(std::lround(MacStatusDot::glowRadius + MacStatusDot::diameter / 2 - box.width() / 2.0)),
                   static_cast<int>(std::lround(firstLine / 2 - box.height() / 2.0)));
    }
    DesignWidget::resizeEvent(event);
}

void TextBlock::paintEvent(QPaintEvent* event) {
    // A breath of the dot asks for the dot's square only: no text lies there.
    if (dot_ != nullptr && dot_->geometry().contains(event->region().boundingRect())) {
        return;
    }
    QPainter p(this);
    const QFont headFont = macFont(style_.headSize, 400);
    const auto head = paint::drawWrapped(p, QRectF(textLeft(), 0, width() - textLeft(), height()), head_, headFont,
                                         style_.headColour, 0, style_.headMaxLines);
    if (sub_) {
        const QRectF box(0, head.height + style_.spacing, width(), height() - head.height - style_.spacing);
        if (style_.subMaxLines == 1) {
            paint::text(p, QRectF(box.left(), box.top(), box.width(), paint::lineHeight(macFont(12, 400))), *sub_,
                        macFont(12, 400), style_.subColour);
        } else {
            paint::drawWrapped(p, box, *sub_, macFont(12, 400), style_.subColour, style_.subLineSpacing,
                               style_.subMaxLines);
        }
    }
}

namespace {

TextBlock::Style labelStyle() {
    return {14, MacColor::textSecondary(), 2, 7, 2, MacColor::textTertiary(), 1, 0};
}

TextBlock::Style titleStyle() {
    return {14, MacColor::text(), 2, 8, 3, MacColor::textSecondary(), 0, 2};
}

// The holder has no parent until setContent adopts it. The label has stretch 0 and the control's
// cell stretch 1, so spare width goes to the cell; a horizontal alignment keeps the control at its
// own width inside that cell, while leaving it out lets the control fill it.
QWidget* labelledControl(TextBlock* label, QWidget* control, bool trailing) {
    auto* content = new QWidget;
    auto* layout = new QHBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(label, 0, Qt::AlignVCenter);
    if (control != nullptr && growsAcross(control)) {
        // A control that can grow (a field, a code, a line that ends with a graph) fills
        // the rest of the row.
        layout->addWidget(control, 1, Qt::AlignVCenter);
    } else if (control != nullptr) {
        layout->addWidget(control, 1, (trailing ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    } else {
        layout->addStretch(1);
    }
    return content;
}

}  // namespace

MacRow::MacRow(QString label, std::optional<QString> caption, std::optional<QString> hint, std::optional<Signal> signal,
               bool trailing, QWidget* control, QWidget* parent)
    : MacTile({}, nullptr, parent), label_(new TextBlock(std::move(label), std::move(caption), signal, labelStyle())) {
    label_->setFixedWidth(labelWidth(environment().compact));
    label_->setAccessibleDescription(hint.value_or(QString()));
    setContent(labelledControl(label_, control, trailing));
}

void MacRow::environmentChanged() {
    label_->setFixedWidth(labelWidth(environment().compact));
    MacTile::environmentChanged();
}

// Tall applies only to a subtitle that has the trailing content beside it: a subtitle with stacked
// set gives stacked alone.
MacTile::Flags MacTitleRow::flagsFor(const Options& options) {
    Flags flags;
    flags.stacked = options.stacked;
    flags.stackedRow = options.stackedRow;
    flags.tall = options.subtitle.has_value() && !options.stacked && !options.stackedRow;
    return flags;
}

MacTitleRow::MacTitleRow(QString title, Options options, QWidget* trailing, QWidget* parent)
    : MacTile(flagsFor(options), nullptr, parent),
      block_(new TextBlock(std::move(title), options.subtitle, options.signal, titleStyle())),
      rowLayout_(nullptr), stacked_(options.stacked) {
    block_->setAccessibleDescription(options.hint.value_or(QString()));
    // setSizePolicy replaces the block's whole policy, so height-for-width is switched on again
    // along with the expanding width.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    block_->setSizePolicy(policy);
    auto* content = new QWidget;
    rowLayout_ = stacked_ ? static_cast<QBoxLayout*>(new QVBoxLayout(content))
                          : static_cast<QBoxLayout*>(new QHBoxLayout(content));
    rowLayout_->setContentsMargins(0, 0, 0, 0);
    rowLayout_->setSpacing(12);
    rowLayout_->addWidget(block_, stacked_ ? 0 : 1, stacked_ ? Qt::AlignLeft : Qt::AlignVCenter);
    setContent(content);
    addTrailing(trailing);
}

// Needs rowLayout_, so the constructor calls it last; a subclass may pass null there and add its
// piece afterwards. Whether the piece grows is read once, and later changes to its policy do not
// alter the alignment.
void MacTitleRow::addTrailing(QWidget* trailing) {
    if (trailing == nullptr) {
        return;
    }
    // Under the texts, content that can grow takes the whole width; the rest keeps to the left.
    const Qt::Alignment under = growsAcross(trailing) ? Qt::Alignment() : Qt::Alignment(Qt::AlignLeft);
    rowLayout_->addWidget(trailing, 0, stacked_ ? under : Qt::AlignVCenter);
}

namespace {

QWidget* toggleTrailing(const std::optional<QString>& value, MacOnOff* toggle) {
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (value) {
        auto* label = new QLabel(*value);
        label->setFont(macFont(13, 400));
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, MacColor::textSecondary());
        label->setPalette(palette);
        // The gap of 12 belongs to the label because the layout's spacing is 0; without a value
        // the switch gets no empty space before it.
        label->setContentsMargins(0, 0, 12, 0);
        // The value takes as many lines as it needs: a route's problem text ends with
        // the command that mends it, and a cut-off line would hide just that.
        layout->addWidget(label, 0, Qt::AlignVCenter);
    }
    layout->addWidget(toggle, 0, Qt::AlignVCenter);
    return box;
}

}  // namespace

MacToggleRow::MacToggleRow(QString title, std::optional<QString> subtitle, std::optional<QString> hint, bool disabled,
                           std::optional<QString> value, bool isOn, std::function<void(bool)> write, QWidget* parent)
    : MacTitleRow(title, {subtitle, std::nullopt, hint, false, false}, nullptr, parent), on_(isOn),
      write_(std::move(write)), switch_(new MacOnOff(isOn, false, [this](bool on) {
          // The row's state is updated before the report, so a callback that asks isOn() gets the
          // new value.
          setOn(on);
          if (const auto report = write_) {
              report(on);
          }
      })) {
    addTrailing(toggleTrailing(value, switch_));
    setPressable(true);
    setAccessibleName(title);
    setAccessibleDescription(hint ? *hint : subtitle.value_or(QString()));
    if (disabled) {
        // Faded, and neither the row nor its switch takes clicks.
        setEnabled(false);
        setTileOpacity(disabledOpacity);
    }
}

// Keeps on_ and the switch in step. It does not call write_ itself; the click paths do that after
// it returns.
void MacToggleRow::setOn(bool on) {
    on_ = on;
    if (switch_ != nullptr) {
        switch_->setOn(on);
    }
}

void MacToggleRow::activated() {
    setOn(!on_);
    // From a copy: the owner may delete the row in answer.
    if (const auto write = write_) {
        // The argument is copied before the call, and nothing after it may touch the row's
        // members.
        write(on_);
    }
}

}  // namespace dirida_zurudidor_design
