/*
 * Lays out a guide card: a picture beside a column with the allowed status or the asking button,
 * then the numbered steps, and the udev rule in a block underneath when a step names it.
 * HowToSteps measures and paints through the same font and break choices, so the height it reports
 * matches what it draws. HowToGuide rebuilds its column when setCard() brings a card that differs.
 * AccessibilityGuideView makes those cards from the model, on each change it reports and when the
 * application becomes active.
 */
#include "DiridaZurudidor/GuideViews/HowToGuide.h"

#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "DiridaZurudidor/CompanionModel.h"
#include "DiridaZurudidor/GuideViews/RuleBlock.h"
#include "DiridaZurudidor/GuideViews/ShowingPicture.h"
#include "DiridaZurudidorCore/CompanionCopy.h"
#include "DiridaZurudidorDesign/Buttons.h"
#include "DiridaZurudidorDesign/MacFont.h"
#include "DiridaZurudidorDesign/Painting.h"
#include "DiridaZurudidorDesign/Retire.h"
#include "DiridaZurudidorDesign/Status.h"

namespace dirida_zurudidor::guide_views {

namespace design = dirida_zurudidor_design;
using panel::GuideCard;

namespace {

// The length is passed along because a string_view need not end in a zero byte.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

constexpr double stepSize = 12;

QFont stepFont() { return design::macFont(stepSize, 400); }

QString uinputRule() { return qs(dirida_zurudidor_core::PermissionCopy::uinputRule); }

bool namesTheRule(const std::string& step) { return qs(step).contains(uinputRule()); }

}  // namespace

// The steps are painted, not made of labels, so a screen reader gets them from the accessible
// name: one numbered line a step, with the rule spelled out where the painted text says "below".
HowToSteps::HowToSteps(std::vector<std::string> steps, double opacity, QWidget* parent)
    : DesignWidget(parent), steps_(std::move(steps)), opacity_(opacity) {
    QStringList spoken;
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        spoken << qs(GuideCard::stepNumber(i)) + " " + qs(steps_[i]);
    }
    setAccessibleName(spoken.join('\n'));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Wrapped text grows taller as it gets narrower; without this flag the layout would not ask
    // heightForWidth().
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Measured at the full step size even when textFont() picks a smaller one. The text's width is
// what remains beside the numbers, so it must not depend on the font that is chosen from it.
double HowToSteps::numberWidth() const {
    // Digits are set at one width, so "1." and "2." take the same room.
    const QFont font = stepFont();
    double digit = 0;
    for (char c = '0'; c <= '9'; ++c) {
        digit = std::max(digit, design::paint::textWidth(font, QString(QChar(c))));
    }
    // The digits of the highest step number: 9 steps need one, 10 need two, and an empty list
    // counts as one step.
    const auto digits = static_cast<double>(std::to_string(std::max<std::size_t>(steps_.size(), 1)).size());
    return digits * digit + design::paint::textWidth(font, QStringLiteral("."));
}

// buildColumn() adds the rule's block for any step containing the same text, so "below" has
// something to point at.
QString HowToSteps::shownStep(const std::string& step) {
    QString shown = qs(step);
    return shown.replace(uinputRule(), QStringLiteral("below"));
}

// Chooses one font for all the steps, so a single long piece shrinks them together. It goes no
// lower than smallestScale; a piece too wide even then is left to the hyphen breaks in
// laidOutStep().
QFont HowToSteps::textFont(const std::vector<std::string>& steps, double width) {
    // The widest piece no line may break: a word, or in a path each name between slashes.
    const auto widest = [&steps](const QFont& font) {
        double most = 0;
        for (const auto& step : steps) {
            for (const QString& word : shownStep(step).split(' ')) {
                for (const QString& piece : word.contains('/') ? word.split('/') : QStringList{word}) {
                    most = std::max(most, design::paint::textWidth(font, piece));
                }
            }
        }
        return most;
    };
    QFont font = stepFont();
    const double natural = widest(font);
    if (natural <= width) {
        return font;
    }
    // Type sizes do not scale widths exactly: smaller by steps until the piece fits.
    for (double scale = std::max(smallestScale, width / natural);;
         scale = std::max(smallestScale, scale - 0.01)) {
        font = design::macFont(stepSize * scale, 400);
        // A piece 100 wide in a space of 90 starts at scale 0.9, then tries 0.89, 0.88 and so on,
        // as long as smallestScale is lower. The test against smallestScale must stay: max() holds
        // the scale there, so a piece that never fits would otherwise loop for ever.
        if (scale <= smallestScale || widest(font) <= width) {
            return font;
        }
    }
}

// Returns the shown text with word joiners wherever a line must not end. The spaces between words
// stay open to breaks. Callers must pass the width and font they will draw with, since both decide
// which slashes and hyphens may break.
QString HowToSteps::laidOutStep(const std::string& step, double width, const QFont& font) {
    // The line breaker would break after a hyphen or a slash inside a word:
    // in a path or a command's option, that reads as another name. A word
    // joiner between two characters keeps them on one line.
    constexpr QChar joiner(0x2060);
    const QString shown = shownStep(step);
    QString laid;
    // At most one joiner follows each character, so twice the length is enough.
    laid.reserve(shown.size() * 2);
    for (const QString& word : shown.split(' ')) {
        if (!laid.isEmpty()) {
            laid += ' ';
        }
        // A word wider than the line breaks after a slash inside it, never after its first
        // character; a part between slashes that is still wider breaks after its hyphens too.
        const bool breaksAtSlashes = design::paint::textWidth(font, word) > width;
        qsizetype partStart = 0;
        bool breaksAtHyphens = false;
        for (qsizetype i = 0; i < word.size(); ++i) {
            // Each part is judged at its first character, and the answer holds until a slash moves
            // partStart on. In etc/udev/rules.d the parts start at 0, 4 and 9; the last has no
            // slash after it, so mid() with -1 takes the rest.
            if (i == partStart) {
                const qsizetype slash = word.indexOf('/', i + 1);
                breaksAtHyphens =
                    breaksAtSlashes &&
                    design::paint::textWidth(font, word.mid(i, slash < 0 ? -1 : slash - i)) > width;
            }
            laid += word[i];
            if (i + 1 == word.size()) {
                break;
            }
            const QChar next = word[i + 1];
            if (word[i] == '/') {
                partStart = i + 1;
            }
            const bool breakable = (breaksAtSlashes && word[i] == '/' && i > 0) ||
                                   (breaksAtHyphens && word[i] == '-' && i > 0 && next.isLetterOrNumber());
            // Two letters or digits in a row need no joiner. In a-b on a line wide enough for it,
            // joiners go in after the a and after the hyphen; if the word is too wide, only the
            // one after the a remains.
            if (!breakable && !(word[i].isLetterOrNumber() && next.isLetterOrNumber())) {
                laid += joiner;
            }
        }
    }
    return laid;
}

// Has to mirror paintEvent(): the same text width, font, laid-out text and gaps. A change to one
// without the other would cut off the last lines or leave a hole below them.
int HowToSteps::heightForWidth(int width) const {
    // Held at 1 or more, so a widget narrower than its numbers does not pass a zero or negative
    // width on to the measuring.
    const double textWidth = std::max(1.0, width - numberWidth() - spacing);
    double height = 0;
    const QFont font = textFont(steps_, textWidth);
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        height += design::paint::measureWrapped(*this, font, laidOutStep(steps_[i], textWidth, font),
                                                textWidth, lineSpacing)
                      .height;
        if (i + 1 < steps_.size()) {
            height += spacing;
        }
    }
    // Rounded up, as a lost fraction could clip the last line.
    return static_cast<int>(std::ceil(height));
}

QSize HowToSteps::sizeHint() const {
    constexpr int preferredWidth = 200;
    return {preferredWidth, heightForWidth(preferredWidth)};
}

void HowToSteps::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity_);
    const QColor ink = design::MacColor::silver();
    const double numbers = numberWidth();
    const double textLeft = numbers + spacing;
    const double textWidth = std::max(1.0, width() - textLeft);
    const QFont font = textFont(steps_, textWidth);
    double y = 0;
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        const double line = design::paint::lineHeight(font);
        // The number sits on the first line of its text.
        design::paint::text(painter, QRectF(0, y, numbers, line), qs(GuideCard::stepNumber(i)), font, ink);
        const auto drawn =
            design::paint::drawWrapped(painter, QRectF(textLeft, y, textWidth, height() - y),
                                       laidOutStep(steps_[i], textWidth, font), font, ink, lineSpacing);
        // The gap is added after the last step too, but nothing is drawn there, so
        // heightForWidth() can leave it out.
        y += drawn.height + spacing;
    }
}

// The picture is chosen once, from the first card. Later cards only move its frozen time, and
// picture_ is set for the input-access picture alone, which is why setCard() tests it.
HowToGuide::HowToGuide(GuideCard card, std::function<void()> action, QWidget* parent, Appearance* appearance)
    : DesignWidget(parent), card_(std::move(card)), action_(std::move(action)), column_(new QWidget(this)) {
    if (card_.picture == GuideCard::Picture::showingScreen) {
        pictureWidget_ = new ShowingPicture(this);
    } else {
        picture_ = new AccessibilityHowTo(card_.pictureFrozenAt(), this, appearance);
        pictureWidget_ = picture_;
    }
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(columnSpacing);
    auto* row = new QHBoxLayout;
    outer->addLayout(row);
    row->setContentsMargins(0, 0, 0, 0);
    // The picture carries room for its shadows; the gap counts from the pane itself.
    row->setSpacing(spacing - AccessibilityHowTo::shadowRoom.right());
    row->addWidget(pictureWidget_, 0, Qt::AlignTop);
    row->addWidget(column_, 1);
    auto* column = new QVBoxLayout(column_);
    // With a shadow room of 6 at the top, the column starts 10 down, which is 4 below the upper
    // edge of the input-access pane.
    column->setContentsMargins(0, AccessibilityHowTo::shadowRoom.top() + 4, 0, 0);
    column->setSpacing(columnSpacing);
    buildColumn();
}

void HowToGuide::setCard(GuideCard card) {
    // An equal card changes nothing, so repeated model notices do not replace a button that is
    // being pressed or has the focus.
    if (card == card_) {
        return;
    }
    card_ = std::move(card);
    if (picture_ != nullptr) {
        picture_->setFrozenAt(card_.pictureFrozenAt());
    }
    buildColumn();
}

void HowToGuide::buildColumn() {
    // The old pieces are retired, not deleted: the click that gave the permission, or
    // the rule's open menu, may still be running inside one of them.
    auto* column = static_cast<QVBoxLayout*>(column_->layout());
    design::clearLayout(column);
    // Cleared before the rebuild, so each pointer stays null unless the new card has that piece.
    button_ = nullptr;
    status_ = nullptr;
    steps_ = nullptr;
    // Permission wins over the action: an allowed card has no button. Without permission and
    // without an action, only the steps are shown.
    if (card_.allowed) {
        status_ = new design::MacStatus(qs(GuideCard::allowedText), design::Signal::on, true);
        column->addWidget(status_, 0, Qt::AlignLeft);
    } else if (action_) {
        // The button carries its own copy of the action, so a click does not reach back into this
        // guide for it.
        auto action = action_;
        button_ = new design::MacButton(qs(card_.actionTitle), design::MacButton::Kind::primary, false, false,
                                        [action] {
                                            if (action) {
                                                action();
                                            }
                                        });
        button_->setObjectName(QStringLiteral("askButton"));
        if (const auto hint = card_.buttonHint()) {
            button_->setAccessibleDescription(qs(*hint));
        }
        column->addWidget(button_, 0, Qt::AlignLeft);
    }
    if (!card_.steps.empty()) {
        steps_ = new HowToSteps(card_.steps, card_.stepsOpacity());
        column->addWidget(steps_);
    }
    column->addStretch(1);
    // The rule's block sits in the outer layout, which clearLayout(column) does not touch, so it
    // is retired separately.
    if (rule_) {
        design::retire(rule_);
        rule_ = nullptr;
    }
    const bool rule = std::any_of(card_.steps.begin(), card_.steps.end(), namesTheRule);
    if (rule) {
        rule_ = new RuleBlock(uinputRule(), this);
        if (card_.stepsOpacity() < 1) {
            // HowToSteps dims itself as it paints, but the block is a widget of its own and needs
            // an effect to match. The block takes ownership of the effect.
            auto* dim = new QGraphicsOpacityEffect(rule_);
            dim->setOpacity(card_.stepsOpacity());
            rule_->setGraphicsEffect(dim);
        }
        // layout() is the outer one, so the rule gets the full width under both the picture and
        // the column.
        layout()->addWidget(rule_);
    }
    // Comes after all the new pieces are in place, since they were not there when the environment
    // was last handed down.
    handDown(this, environment());
    updateGeometry();
}

bool inputAllowed(const CompanionModel& model) {
    return model.accessibilityGuide().stage == dirida_zurudidor_core::GuideStage::allowed;
}

namespace {

GuideCard inputCard(const CompanionModel& model, std::optional<double> frozenAt) {
    return GuideCard::input(inputAllowed(model), frozenAt, model.postingRoute());
}

}  // namespace

// The base is initialised before model_, so the first card and the weak pointer are taken from the
// parameter before it is moved from. With asks false the action is empty and no button is made.
AccessibilityGuideView::AccessibilityGuideView(std::shared_ptr<CompanionModel> model,
                                               std::optional<double> frozenAt, QWidget* parent,
                                               Appearance* appearance, bool asks)
    : HowToGuide(inputCard(*model, frozenAt),
                 asks ? std::function<void()>([weak = std::weak_ptr<CompanionModel>(model)] {
                     // Held weakly because the button keeps a copy of this action, and a retired
                     // button should not keep the model alive.
                     if (auto held = weak.lock()) {
                         held->requestAccessibility();
                     }
                 })
                      : std::function<void()>(),
                 parent, appearance),
      model_(std::move(model)),
      frozenAt_(frozenAt) {
    // Any change is read again; the card redraws only when its content differs.
    observer_ = model_->observe([this](CompanionModel::Property) { setCard(inputCard(*model_, frozenAt_)); });
    // Coming back from setting the access up: check it again at once. The route is read
    // again too: a rule applied while XTest already posted changes no stage.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
            model_->refreshAccessibility();
            // If the refresh already led to a new card through the observer, this one is equal and
            // setCard() drops it.
            setCard(inputCard(*model_, frozenAt_));
        }
    });
}

// The observer captures this, so it has to be withdrawn before the view goes; model_ is a shared
// pointer and still holds the model here.
AccessibilityGuideView::~AccessibilityGuideView() { model_->unobserve(observer_); }

}  // namespace dirida_zurudidor::guide_views
