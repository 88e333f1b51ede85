/*
 * Builds one welcome scene from a list of elements and runs its buttons and its exit. The
 * constructor wraps each element in a slot with its own arrival animation, and actionRow sorts the
 * buttons it makes into answers, key buttons and the default. Every button's click goes to press,
 * which holds answers back until answersOpen is true and passes other commands straight to the
 * command hook. Answers therefore need armGate to have been called first. leaveScene then animates
 * the scene out and has it deleted, so the caller must not keep using the pointer.
 */
#include "DiridaZurudidor/WelcomeViews/WelcomeSceneView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "DiridaZurudidor/WelcomeViews/WelcomePieces.h"
#include "DiridaZurudidorCore/CompanionCopy.h"
#include "DiridaZurudidorDesign/Arrival.h"
#include "DiridaZurudidorDesign/Buttons.h"
#include "DiridaZurudidorDesign/MotionEffect.h"
#include "DiridaZurudidorDesign/Pairing.h"
#include "DiridaZurudidorDesign/TextPieces.h"

namespace dirida_zurudidor::welcome_views {

using Kind = panel::WelcomeElement::Kind;
using Style = panel::WelcomeButton::Style;

namespace {

// Passes the length along because a string_view need not end in a null byte.
QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Decides which commands are subject to the gate and the one-answer rule; a new kind of answer has
// to be listed here, or press would let it through at once and repeatedly.
bool isAnswer(panel::WelcomeCommand command) {
    using C = panel::WelcomeCommand;
    return command == C::confirmCable || command == C::declineCable || command == C::allowWifi ||
           command == C::declineWifi;
}

// The holder of one element: the space above it, then the element. It is what arrives.
class Slot : public design::DesignWidget {
public:
    Slot(double paddingTop, QWidget* parent) : DesignWidget(parent) {
        auto* column = new QVBoxLayout(this);
        // The cast drops any fraction, so a padding of 10.5 becomes 10 pixels.
        column->setContentsMargins(0, static_cast<int>(paddingTop), 0, 0);
        column->setSpacing(0);
    }
};

}  // namespace

WelcomeSceneView::WelcomeSceneView(const panel::WelcomeScene& scene, const design::DesignEnvironment& environment,
                                   SceneHooks hooks, QWidget* parent)
    : DesignWidget(parent), scene_(scene), hooks_(std::move(hooks)) {
    setObjectName("welcomeScene");
    setEnvironment(environment);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    int index = 0;
    for (const auto& element : scene_.elements) {
        auto* slot = new Slot(element.paddingTop, this);
        slot->setEnvironment(environment);
        slot->layout()->addWidget(piece(element, slot));
        // The index counts up from 0 in element order, giving each arrival its place in the
        // sequence.
        new design::MacArrival(slot, index++, std::nullopt, environment);
        holders_.push_back(slot);
        column->addWidget(slot);
    }
    column->addStretch();
    if (scene_.answerTaken) {
        // The answer is being kept: the answers stay where they were, taken, as after a click here.
        takeAnswers();
    }
}

// Marks the question answered even if the scene has no answer row. Nothing in this class clears
// answered_ again, so a further answer needs a new view.
void WelcomeSceneView::takeAnswers() {
    answered_ = true;
    if (!answers_.isNull()) {
        for (auto* button : answers_->findChildren<QWidget*>()) {
            button->setEnabled(false);
        }
    }
}

void WelcomeSceneView::environmentChanged() {
    // Each arrival hands its own copy of the environment down to its element whenever it
    // moves: it must hold the new one, or it would hand the old one back.
    for (QWidget* holder : holders_) {
        // A holder may have no arrival to update, hence the null check.
        if (auto* arrival = design::MacArrival::of(holder)) {
            arrival->setEnvironment(environment());
        }
    }
    DesignWidget::environmentChanged();
}

// Makes the widget for one element and never returns null by itself: a kind without a widget, or a
// guide without its hook, falls through to the empty widget at the end, so the slot still has
// something to lay out.
QWidget* WelcomeSceneView::piece(const panel::WelcomeElement& element, QWidget* parent) {
    const QString text = QString::fromStdString(element.text);
    switch (element.kind) {
        case Kind::title: {
            auto* title = new WelcomeText(text, WelcomeText::Style::title, parent);
            title->setObjectName("title");
            return title;
        }
        case Kind::body:
            // A body may name a file or a command (why no iPad can connect): no line ends
            // inside one.
            return new WelcomeText(
                QString::fromStdString(dirida_zurudidor_core::keepNamesWhole(element.text)),
                WelcomeText::Style::body, parent);
        case Kind::note:
            return new WelcomeText(text, WelcomeText::Style::note, parent);
        case Kind::code: {
            auto* code = new design::MacCode(text, q(panel::WelcomeScene::codeSpokenPrefix), parent);
            code->setObjectName("code");
            return code;
        }
        case Kind::pill: {
            auto* pill = new StatusPill(text, element.pill, parent);
            pill->setObjectName("pill");
            return pill;
        }
        case Kind::guide:
            if (hooks_.makeGuide) {
                return hooks_.makeGuide(parent);
            }
            break;
        case Kind::actions:
            return actionRow(element, parent);
    }
    return new QWidget(parent);
}

QWidget* WelcomeSceneView::actionRow(const panel::WelcomeElement& element, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName("actions");
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(actionSpacing);
    // The stretch comes before the buttons and so pushes them to the trailing edge of the row.
    line->addStretch();
    bool answerRow = false;
    for (const auto& button : element.buttons) {
        const auto command = button.command;
        answerRow = answerRow || isAnswer(command);
        // The command is captured by value, since the click comes long after this loop and its
        // button reference are gone.
        auto run = [this, command] { press(command); };
        const QString title = QString::fromStdString(button.title);
        design::DesignWidget* made = nullptr;
        if (button.style == Style::link) {
            made = new design::MacLinkButton(title, run, row);
        } else {
            made = new design::MacButton(
                title, button.style == Style::primary ? design::MacButton::Kind::primary : design::MacButton::Kind::secondary,
                false, false, run, row);
        }
        // The visible title doubles as the object name, so a button can be looked up by its
        // wording; changing the wording changes the lookup.
        made->setObjectName(title);
        if (command == panel::WelcomeCommand::retryLinkKey ||
            command == panel::WelcomeCommand::makeNewPairingKey ||
            command == panel::WelcomeCommand::useFoundPairingKey ||
            command == panel::WelcomeCommand::goOnWithoutLockedCopy) {
            keyButtons_.emplace_back(made);
        }
        if (button.isDefault) {
            defaultButton_ = made;
        }
        line->addWidget(made);
    }
    // One answer command is enough to make the whole row the answer row, so takeAnswers disables
    // every button in it.
    if (answerRow) {
        answers_ = row;
    }
    return row;
}

// Does nothing on a second call, or in a scene without an answer row or question key, so it can be
// called for whatever scene is showing.
void WelcomeSceneView::armGate() {
    if (gate_ != nullptr || answers_.isNull() || !scene_.questionKey) {
        return;
    }
    gate_ = new design::PairingAnswerGate(answers_, QString::fromStdString(*scene_.questionKey), false);
}

void WelcomeSceneView::holdKeyButtons(bool held) {
    for (const auto& button : keyButtons_) {
        if (!button.isNull()) {
            button->setEnabled(!held);
        }
    }
}

// False until armGate has run. The answered_ check is separate from the gate, so a gate that opens
// after the answer was taken doesn't reopen the question.
bool WelcomeSceneView::answersOpen() const {
    return gate_ != nullptr && gate_->isOpen() && !answered_;
}

void WelcomeSceneView::press(panel::WelcomeCommand command) {
    if (isAnswer(command)) {
        // One answer per question: the row stays off until the receiver drops the
        // question or asks a new one (a new scene).
        if (!answersOpen()) {
            return;
        }
        // Taken before the hook runs: with the gate open, the first "Allow" sends its command, and
        // a second press, even one made from within the hook, finds answersOpen false and returns.
        takeAnswers();
    }
    if (hooks_.command) {
        hooks_.command(command);
    }
}

namespace {

// The exit of one scene along one curve; it belongs to the scene and deletes it at the end.
class SceneExit : public QObject {
public:
    SceneExit(QWidget* scene, const design::DesignEnvironment& environment)
        : QObject(scene), scene_(scene), env_(environment), start_(environment.now()),
          driver_(new design::FrameDriver(scene, [this] { return frame(); })) {
        scene->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        // A leaving scene must not go on receiving keys through a widget that still has the focus.
        if (QWidget* focused = scene->focusWidget()) {
            focused->clearFocus();
        }
        // Sets the starting pose at once instead of waiting for the driver's first tick.
        frame();
        driver_->start();
    }

private:
    // Poses the scene for the time elapsed since start_, so late or skipped frames don't lengthen
    // the exit. Returns true while the curve is still moving and false once it has settled.
    bool frame() {
        const auto plan = env_.plan();
        const double elapsed = env_.now() - start_;
        design::motionEffect(scene_)->setPose(
            design::mix(design::MacMotion::Pose::rest(), plan.exitPose, design::curveProgress(plan.exit, elapsed)));
        if (!design::curveSettled(plan.exit, elapsed)) {
            return true;
        }
        scene_->hide();
        // Deletion is deferred because this runs inside the callback of a driver that is the
        // scene's own child; deleting here would destroy the driver during its call.
        scene_->deleteLater();
        return false;
    }

    QWidget* scene_;
    // A copy, because the exit goes on after leaveScene has returned and the caller's reference
    // may be gone.
    design::DesignEnvironment env_;
    double start_;
    design::FrameDriver* driver_;
};

}  // namespace

void leaveScene(QWidget* scene, const design::DesignEnvironment& environment) {
    new SceneExit(scene, environment);
}

}  // namespace dirida_zurudidor::welcome_views
