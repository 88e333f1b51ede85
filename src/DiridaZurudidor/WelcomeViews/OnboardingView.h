#pragma once

#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "DiridaZurudidor/Panel/ChangedRowPause.h"
#include "DiridaZurudidor/Panel/WelcomeFlow.h"
#include "DiridaZurudidor/WelcomeViews/WelcomeSceneView.h"
#include "DiridaZurudidor/WelcomeViews/WelcomeView.h"
#include "DiridaZurudidorCore/PairingSurfaces.h"
#include "DiridaZurudidorDesign/WindowSurface.h"

namespace dirida_zurudidor {
class CompanionModel;
}

namespace dirida_zurudidor::welcome_views {

class WelcomeProgressBar;
class WelcomeText;
class SceneArea;

// The welcome window's content: the brand header with the tour's progress, then
// one scene at a time. It follows the model live: the connect page shows what
// the receiver is doing (waiting, a cable offer, a Wi-Fi question, a connected
// iPad) and 1.2 s after an iPad connects moves on by itself. A new scene
// arrives element by element while the old one fades out. While the settings
// file cannot be written, the model's notice shows under the scene. Leaving the
// tour by its buttons saves that it is done; when that cannot be saved the first
// press says so under the scene, and the next one leaves all the same. Closing the
// window is never refused (a refused close would trap the user and hold up the
// end of a session): the window's owner saves then, and the panel and the
// settings window keep any notice about the settings file.
class OnboardingView : public dirida_zurudidor_design::WindowSurface {
    Q_OBJECT
public:
    static constexpr int contentWidth = welcomeContentWidth;
    // The window has a real title bar on this desktop: the content starts under it with
    // the side margin, not with room for a title bar drawn over it.
    static constexpr int topMargin = 24;
    // Between the scene and the word that leaving it was not saved.
    static constexpr int problemGap = 14;

    // done: the user leaves the tour ("Set up later", "Later", "Start drawing").
    // startPage: a page to open on (it switches the automatic advance off).
    // frozenAt: a still input-access picture at that moment of its loop.
    OnboardingView(std::shared_ptr<CompanionModel> model, std::function<void()> done,
                   QWidget* parent = nullptr, std::optional<panel::Page> startPage = std::nullopt,
                   std::optional<double> frozenAt = std::nullopt);
    ~OnboardingView() override;

    const panel::WelcomeFlow& flow() const { return flow_; }
    WelcomeSceneView* scene() const { return scene_; }
    WelcomeProgressBar* progressBar() const { return progress_; }
    // Why settings are not kept, while the model says so; after a failed leave, what
    // leaving now means.
    WelcomeText* problem() const { return problem_; }
    // When the automatic advance is due (clock seconds), while one waits.
    std::optional<double> advanceDue() const { return advanceDue_; }
    // Runs the advance once it is due, and ends the pairing key row's pause once its time
    // has come (their timers call it; tests call it with their clock).
    void poll();
    // The pairing key's buttons take clicks: not within their pause after the row changed.
    bool keyRowTakesClicks() const;
    // Return: presses the scene's default button when it takes clicks.
    void pressDefault();
    // Told the height the content wants whenever it changes (the window follows it).
    std::function<void(int)> heightChanged;

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Holds the window's pairing surface while a pairing scene shows on screen.
    void holdPairing();
    void modelChanged();
    // Builds the scene afresh; a changed scene leaves with the exit motion.
    void showScene(bool changed);
    void run(panel::WelcomeCommand command);
    // Saves that the tour is done and leaves it. When that cannot be saved it shows why and
    // stays, unless the reason already shows: then it leaves all the same.
    void leave();
    // Saves that the tour is done; false, with the reason shown, when that fails.
    bool saveDone();
    // Follows the model's word on the settings file.
    void showProblem(const std::optional<std::string>& notice);
    bool accessibilityAllowed() const;
    void reportHeight();

    std::shared_ptr<CompanionModel> model_;
    std::function<void()> done_;
    std::optional<double> frozenAt_;
    panel::WelcomeFlow flow_;
    std::uint64_t observer_ = 0;
    WelcomeProgressBar* progress_;
    SceneArea* area_;
    QWidget* problemHolder_;
    WelcomeText* problem_;
    // Leaving was refused once for a save that failed.
    bool leaveRefused_ = false;
    QPointer<WelcomeSceneView> scene_;
    std::optional<double> advanceDue_;
    QTimer advanceTimer_;
    panel::ChangedRowPause keyPause_;
    QTimer keyPauseTimer_;
    int reportedHeight_ = -1;
    dirida_zurudidor_core::PairingSurfaces::Instance pairing_ =
        dirida_zurudidor_core::PairingSurfaces::Instance::make();
};

}  // namespace dirida_zurudidor::welcome_views
