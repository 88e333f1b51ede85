/*
 * Lays out the tour window as one fixed-width column (header, scene area, problem line) and swaps
 * the scene widget when its description changes. Model notices, scene commands and two single-shot
 * timers lead to showScene(), which asks the flow for a fresh description and keeps the old widget
 * if nothing differs. The flow decides which scene is current; the view keeps only the due time of
 * the automatic advance, the key row's pause and whether leaving was refused. The observer
 * registered in the constructor captures the view, so the destructor has to remove it from the
 * shared model.
 */
#include "DiridaZurudidor/WelcomeViews/OnboardingView.h"

#include <QHBoxLayout>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "DiridaZurudidor/CompanionModel.h"
#include "DiridaZurudidor/GuideViews/GuideViews.h"
#include "DiridaZurudidor/WelcomeViews/WelcomePieces.h"
#include "DiridaZurudidorCore/CompanionCopy.h"
#include "DiridaZurudidorDesign/Brand.h"

namespace dirida_zurudidor::welcome_views {

using Property = CompanionModel::Property;

// The stack the scenes sit in; it tells the scene inside whether it arrives.
class SceneArea : public design::DesignWidget {
public:
    explicit SceneArea(QWidget* parent) : DesignWidget(parent) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
    }
    // The flag is stored first, because environmentForChildren() reads it; the area's own
    // environment is then set again with its value unchanged.
    void setArriving(bool arriving) {
        arriving_ = arriving;
        setEnvironment(environment());
    }
    // Gives a scene, at construction, the same environment that the area hands its children,
    // arriving flag included.
    design::DesignEnvironment sceneEnvironment() const { return environmentForChildren(); }

protected:
    design::DesignEnvironment environmentForChildren() const override {
        return environment().withArriving(arriving_);
    }

private:
    bool arriving_ = false;
};

namespace {

// Equality here makes showScene() keep the widget it has. A field that a scene draws or sends back
// with a command has to be compared here, or a change in it alone would leave the old widget, with
// its old value, on screen.
bool sameScene(const panel::WelcomeScene& a, const panel::WelcomeScene& b) {
    return a.elements == b.elements && a.questionKey == b.questionKey && a.answerKey == b.answerKey &&
           a.answerCode == b.answerCode && a.answerTaken == b.answerTaken && a.keyLock == b.keyLock &&
           a.keyRow == b.keyRow;
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// The base class is initialised before the members, so it can still read the preferences through
// `model` before the pointer is moved into model_. From then on only model_ may be used.
OnboardingView::OnboardingView(std::shared_ptr<CompanionModel> model, std::function<void()> done,
                               QWidget* parent, std::optional<panel::Page> startPage,
                               std::optional<double> frozenAt)
    : WindowSurface(model->preferences().menuGlass, parent),
      model_(std::move(model)),
      done_(std::move(done)),
      frozenAt_(frozenAt) {
    setObjectName("onboarding");
    flow_ = panel::WelcomeFlow::make(model_->status(), accessibilityAllowed(), startPage);
    setFixedWidth(contentWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, topMargin, 24, 22);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName("header");
    auto* line = new QHBoxLayout(header);
    line->setContentsMargins(0, 0, 0, 18);
    line->setSpacing(10);
    line->addWidget(new design::BrandCircle(false, true, header));
    line->addWidget(new design::MacWordmark(11, header));
    line->addStretch();
    progress_ = new WelcomeProgressBar(flow_.progress(), q(flow_.stepText()), header);
    line->addWidget(progress_);
    column->addWidget(header);

    area_ = new SceneArea(this);
    area_->setObjectName("sceneArea");
    column->addWidget(area_);
    // Under the scene's buttons, where the user pressed the one that failed.
    problemHolder_ = new QWidget(this);
    auto* holder = new QVBoxLayout(problemHolder_);
    // The gap belongs to the holder and not to the column, so hiding the holder takes the gap away
    // too.
    holder->setContentsMargins(0, problemGap, 0, 0);
    problem_ = new WelcomeText({}, WelcomeText::Style::problem, problemHolder_);
    problem_->setObjectName("problem");
    holder->addWidget(problem_);
    problemHolder_->hide();
    column->addWidget(problemHolder_);

    // Both timers only wake poll(), which compares the clock itself; a timer that fires early
    // changes nothing and is started again.
    advanceTimer_.setSingleShot(true);
    connect(&advanceTimer_, &QTimer::timeout, this, [this] { poll(); });
    keyPauseTimer_.setSingleShot(true);
    connect(&keyPauseTimer_, &QTimer::timeout, this, [this] { poll(); });
    // Qt reports the main Return key and the keypad's Enter as two keys, so each needs its own
    // shortcut.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { pressDefault(); });
    }
    // Registered after the widgets exist, because the callback uses the progress bar, the scene
    // area and the problem text.
    observer_ = model_->observe([this](Property property) {
        if (property == Property::status || property == Property::accessibilityGuide ||
            property == Property::preferences) {
            modelChanged();
        }
        if (property == Property::preferencesNotice) {
            showProblem(model_->preferencesNotice());
        }
    });
    // No scene exists yet, so this builds one despite the false; whether it arrives is then up to
    // the flow alone.
    showScene(false);
    // A settings file that cannot be written is said from the start, not first when the
    // user tries to leave.
    showProblem(model_->preferencesNotice());
}

// Releases the pairing surface explicitly: once the base destructors run, a hide event no longer
// reaches this class's override.
OnboardingView::~OnboardingView() {
    model_->unobserve(observer_);
    model_->showPairing(*dirida_zurudidor_core::PairingSurfaces::welcomeKeys().begin(), pairing_, false);
}

// Reports the hold as true only while the view is visible and the flow's scene shows pairing.
// Showing, hiding and each new scene widget call this, so the model hears of a change in either
// condition. The set of welcome keys must not be empty, since its first element is dereferenced.
void OnboardingView::holdPairing() {
    model_->showPairing(*dirida_zurudidor_core::PairingSurfaces::welcomeKeys().begin(), pairing_,
                        isVisible() && dirida_zurudidor_core::MacWelcome::showsPairing(flow_.scene));
}

void OnboardingView::showEvent(QShowEvent* event) {
    WindowSurface::showEvent(event);
    holdPairing();
}

void OnboardingView::hideEvent(QHideEvent* event) {
    WindowSurface::hideEvent(event);
    holdPairing();
}

bool OnboardingView::accessibilityAllowed() const {
    return model_->accessibilityGuide().stage == dirida_zurudidor_core::GuideStage::allowed;
}

void OnboardingView::modelChanged() {
    if (model_->preferences().menuGlass != environment().menuGlass) {
        setGlass(model_->preferences().menuGlass);
    }
    // Remembered before observe(), which may itself move the flow; the comparison at the end tells
    // a new scene from new content in the same one.
    const panel::Scene before = flow_.scene;
    // The flow runs on nanoseconds of the motion clock.
    const auto now = panel::ChangedRowPause::at(environment().now());
    const auto due = flow_.observe(model_->status(), now);
    // The first advance stands: an iPad that connects again within the wait does not put it off.
    if (due && !advanceDue_) {
        // Kept in clock seconds for poll(), while the timer gets the remaining milliseconds. With
        // the clock at 10 s and a due time of 11.2 s, this stores 11.2 and waits about 1200 ms.
        advanceDue_ = static_cast<double>(due->nanoseconds()) / 1e9;
        advanceTimer_.start(static_cast<int>((*due - now).inMilliseconds()));
    }
    showScene(flow_.scene != before);
}

// Asks the clock and not the buttons, so the answer is right even before the timer has released
// them.
bool OnboardingView::keyRowTakesClicks() const {
    return keyPause_.takesClicks(panel::ChangedRowPause::at(environment().now()));
}

// Serves both timers, and each half checks its own condition, so a call at any moment is harmless.
// The key row comes first because the second half returns early when no advance waits or it is not
// yet due.
void OnboardingView::poll() {
    if (keyPause_.until) {
        const auto now = panel::ChangedRowPause::at(environment().now());
        if (keyPause_.takesClicks(now)) {
            if (scene_) {
                scene_->holdKeyButtons(false);
            }
        } else {
            keyPauseTimer_.start(panel::ChangedRowPause::timerWait(*keyPause_.until, now));
        }
    }
    if (!advanceDue_) {
        return;
    }
    const double now = environment().now();
    if (now < *advanceDue_) {
        // Rounds up so that the timer does not fire just short of the due time: 12.3 ms left waits
        // 13 ms. The lower bound of 1 keeps the wait from being zero.
        advanceTimer_.start(std::max(1, static_cast<int>(std::ceil((*advanceDue_ - now) * 1000))));
        return;
    }
    // Cleared before the flow advances, so that modelChanged() can accept a later due time.
    advanceDue_.reset();
    const panel::Scene before = flow_.scene;
    flow_.advance(accessibilityAllowed());
    showScene(flow_.scene != before);
}

void OnboardingView::showScene(bool changed) {
    auto made = panel::WelcomeScene::make(flow_, model_->status(), accessibilityAllowed());
    // Updated before the early return below, so the bar and its step text follow the flow even
    // when the scene widget stays.
    progress_->setProgress(flow_.progress(), q(flow_.stepText()), environment().plan().resize);
    if (!changed && scene_ && sameScene(scene_->scene(), made)) {
        return;
    }
    // Only a new scene arrives; the same scene with new content is shown at once.
    area_->setArriving(scene_ ? changed && flow_.arriving() : flow_.arriving());
    // A QPointer turns null if the widget is destroyed elsewhere, so the test below never sees a
    // dangling view.
    QPointer<WelcomeSceneView> old = scene_;
    SceneHooks hooks{
        [this](panel::WelcomeCommand command) { run(command); },
        [this](QWidget* parent) { return guide_views::makeAccessibilityGuide(model_, frozenAt_, parent); }};
    auto* view = new WelcomeSceneView(made, area_->sceneEnvironment(), std::move(hooks), area_);
    if (old) {
        // Taken out of the layout first, so the new view gets the whole area while the old one
        // leaves.
        area_->layout()->removeWidget(old);
        if (changed) {
            leaveScene(old, area_->sceneEnvironment());
        } else {
            old->hide();
            // Deletion waits for the event loop, because this call may come from a command hook of
            // the old view that is still running.
            old->deleteLater();
        }
    }
    area_->layout()->addWidget(view);
    scene_ = view;
    // The pairing key's row that changed under the pointer takes no click for a moment.
    const auto now = panel::ChangedRowPause::at(environment().now());
    if (const auto until = keyPause_.show(made.keyRow, now)) {
        keyPauseTimer_.start(panel::ChangedRowPause::timerWait(*until, now));
    }
    // A fresh view knows nothing of a pause already running, so the state is applied to it each
    // time, not only when a pause starts.
    view->holdKeyButtons(!keyPause_.takesClicks(now));
    holdPairing();
    // A child made after its parent became visible was not part of that show, so it is shown here,
    // before its gate is armed. While the area is hidden, the area's own show brings the view up.
    if (area_->isVisible()) {
        view->show();
    }
    view->armGate();
    reportHeight();
}

void OnboardingView::run(panel::WelcomeCommand command) {
    // A copy, because the model call below may lead to a new scene while it runs. The answer then
    // still carries the key, code and lock of the scene the user pressed.
    const panel::WelcomeScene scene = scene_ ? scene_->scene() : panel::WelcomeScene{};
    const std::string key = scene.answerKey.value_or("");
    using C = panel::WelcomeCommand;
    switch (command) {
        case C::done:
            leave();
            return;
        case C::confirmCable:
            model_->confirmCablePairing(key);
            return;
        case C::declineCable:
            model_->declineCablePairing(key);
            return;
        case C::allowWifi:
        case C::declineWifi:
            model_->answerWifiQuestion(key, scene.answerCode.value_or(""), command == C::allowWifi);
            return;
        case C::next: {
            const panel::Scene before = flow_.scene;
            flow_.next(accessibilityAllowed());
            showScene(flow_.scene != before);
            return;
        }
        case C::retryLinkKey:
            model_->retryLinkKey();
            return;
        case C::makeNewPairingKey:
            // The lock the scene showed: the receiver drops the click if it no longer holds.
            model_->makeNewPairingKey(scene.keyLock);
            return;
        case C::useFoundPairingKey:
            model_->useFoundPairingKey();
            return;
        case C::goOnWithoutLockedCopy:
            model_->goOnWithoutLockedCopy();
            return;
    }
}

void OnboardingView::leave() {
    // Told already that leaving is not kept: the user leaves anyway.
    const bool told = leaveRefused_;
    // The flag was read beforehand because saving can change it through showProblem(). The save
    // stands first in the condition, so a second press tries it again: on a first failure told is
    // false and the view stays, on a second told is true and done_ runs.
    if ((saveDone() || told) && done_) {
        done_();
    }
}

bool OnboardingView::saveDone() {
    model_->setOnboardingDone(true);
    // The save just made sets the notice or clears it.
    if (const auto& notice = model_->preferencesNotice()) {
        // Set before showProblem(), which reads it to add what leaving now means.
        leaveRefused_ = true;
        showProblem(notice);
        return false;
    }
    return true;
}

void OnboardingView::showProblem(const std::optional<std::string>& notice) {
    // Once the notice is gone the refusal is forgotten, so a later failed save again holds the
    // user back once.
    if (!notice) {
        leaveRefused_ = false;
    }
    // After a refused leave, what leaving now means.
    const std::string told = notice && leaveRefused_
                                 ? *notice + " " + std::string(dirida_zurudidor_core::MacWelcome::leftUnsaved)
                                 : notice.value_or("");
    problem_->setText(q(dirida_zurudidor_core::keepNamesWhole(told)));
    problemHolder_->setVisible(notice.has_value());
    // A longer text in a shown holder changes no visibility: the column measures the holder
    // afresh.
    problemHolder_->updateGeometry();
    reportHeight();
}

void OnboardingView::pressDefault() {
    if (scene_ && scene_->defaultButton()) {
        // A gated or answered row is disabled, and a disabled button does not click.
        scene_->defaultButton()->click();
    }
}

// The height depends on how the texts wrap, so it is computed for the fixed width and not taken
// from the layout's own hint.
QSize OnboardingView::sizeHint() const {
    return {contentWidth, layout()->totalHeightForWidth(contentWidth)};
}

void OnboardingView::reportHeight() {
    const int height = sizeHint().height();
    if (height != reportedHeight_) {
        // Stored before the callback, so a nested call that finds the same height ends here. It
        // starts at -1, which no real height equals.
        reportedHeight_ = height;
        updateGeometry();
        if (heightChanged) {
            heightChanged(height);
        }
    }
}

// The callback is set after construction, so it hears of later changes only; the first height
// comes from sizeHint(). A given parent owns the view, otherwise the caller does.
QWidget* makeWelcomeView(std::shared_ptr<CompanionModel> model, std::function<void()> done,
                         std::function<void(int)> heightChanged, QWidget* parent) {
    auto* view = new OnboardingView(std::move(model), std::move(done), parent);
    view->heightChanged = std::move(heightChanged);
    return view;
}

}  // namespace dirida_zurudidor::welcome_views
