#pragma once

#include <QApplication>

#include "DiridaZurudidor/GuideViews/Appearance.h"
#include "DiridaZurudidor/tests/CompanionModelFixture.h"
#include "DiridaZurudidorDesign/DesignWidget.h"
#include "DiridaZurudidorDesign/Motion.h"

namespace dirida_zurudidor::guide_views::testing {

// A desktop look the test sets by hand.
class FixedAppearance final : public Appearance {
public:
    bool dark() const override { return dark_; }
    // Signals even when the value stays the same. The value is stored first, so a slot reading
    // dark() gets the new one.
    void set(bool dark) {
        dark_ = dark;
        Q_EMIT changed();
    }

private:
    bool dark_ = false;
};

// The display side's screen-recording permission, held in memory.
class PermissionDisplay final : public DisplayPort {
public:
    dirida_zurudidor_core::GuideStage stage = dirida_zurudidor_core::GuideStage::off;
    // What the next refreshScreenRecording() finds; setting it leaves `stage` as it was.
    bool granted = false;
    int requests = 0;
    int refreshes = 0;

    void setReceiver(std::shared_ptr<ReceiverPort>) override {}
    void stop() override {}
    bool waitUntilStopped(base::Duration) override { return true; }
    void suspend(display_core::DisplayStopReason) override {}
    void resume(display_core::DisplayStopReason) override {}
    void setInputPaused(bool) override {}
    void statusChanged(const morvit_receiver::ReceiverStatus&) override {}
    void handle(const morvit_receiver::DisplayLinkEvent&) override {}
    void update() override {}
    std::optional<morvit_diagnostics::FrameRateReading> frameRateReading() override { return std::nullopt; }
    DisplaySecondBuilder::Input displaySecondInput() override { return {}; }
    dirida_zurudidor_core::DisplayPanelState panelState() const override { return {}; }
    void pauseByOwner() override {}
    void resumeByOwner() override {}
    dirida_zurudidor_core::ScreenRecordingGuide screenRecordingGuide() const override {
        dirida_zurudidor_core::ScreenRecordingGuide guide;
        guide.stage = stage;
        return guide;
    }
    // Asking never grants: off becomes waiting, while allowed stays allowed. The call is counted
    // either way.
    void requestScreenRecording() override {
        ++requests;
        if (stage != dirida_zurudidor_core::GuideStage::allowed) {
            stage = dirida_zurudidor_core::GuideStage::waiting;
        }
    }
    // Without a grant only allowed falls back to off. A waiting stage stays waiting, so returning
    // before the access is given does not lose the request.
    void refreshScreenRecording() override {
        ++refreshes;
        if (granted) {
            stage = dirida_zurudidor_core::GuideStage::allowed;
        } else if (stage == dirida_zurudidor_core::GuideStage::allowed) {
            stage = dirida_zurudidor_core::GuideStage::off;
        }
    }
};

// A started model over the journalling receiver, with the permission display,
// a light desktop and a clock the test moves.
struct GuideFixture : dirida_zurudidor::testing::ModelFixture {
    std::shared_ptr<PermissionDisplay> permissions = std::make_shared<PermissionDisplay>();
    FixedAppearance appearance;
    std::shared_ptr<dirida_zurudidor_design::ManualClock> clock = std::make_shared<dirida_zurudidor_design::ManualClock>();
    std::shared_ptr<CompanionModel> model;
    // How this computer posts input, as the input guide's note tells.
    duroro_daved_cg::PostingBackend route = duroro_daved_cg::PostingBackend::xtest;
    std::optional<std::string> uinputGroup = "input";

    explicit GuideFixture(bool inputTrusted = false) {
        trusted = inputTrusted;
        auto made = parts();
        // Reads the member at each call, so a test can change `route` after the model is made. It
        // captures `this`, so the fixture must outlive such calls.
        made.system.postingRoute = [this] { return route; };
        made.system.uinputGroup = [this] { return uinputGroup; };
        made.display = permissions;
        model = CompanionModel::make(made);
        model->start();
        // Finishes the work queued on `main` before the test body starts.
        main.runUntilIdle();
    }

    dirida_zurudidor_design::DesignEnvironment environment(std::optional<bool> reduceMotion = std::nullopt) const {
        dirida_zurudidor_design::DesignEnvironment env;
        env.clock = clock;
        env.reduceMotionOverride = reduceMotion;
        return env;
    }

    // Tells the views the application became active, as the desktop does on return.
    void becomeActive() {
        // Emits the signal by hand, without changing the application's real state. The model's
        // queue runs first, then the Qt events that it may have posted.
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        main.runUntilIdle();
        QApplication::processEvents();
    }
};

}  // namespace dirida_zurudidor::guide_views::testing
