// The windows hold the pairing surface only while they show pairing, and the
// settings' welcome tour starts the tour over.
#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QWidget>

#include "DiridaZurudidor/App/AppDelegate.h"
#include "DiridaZurudidor/SettingsViews/SettingsWindowView.h"
#include "DiridaZurudidor/tests/CompanionModelFixture.h"

namespace dirida_zurudidor_app {
namespace {

// Each test launches an AppDelegate over the fixture's model, opens or closes windows through it,
// and reads from the journal what the receiver was told. Stored defaults have to be set before
// launched(), which builds the model and runs the launch. Because effects pass through Qt's events
// and the main executor, settle() stands between each window action and the checks on it.
struct SurfaceTest : dirida_zurudidor::testing::ModelFixture {
    std::unique_ptr<AppDelegate> launched() {
        model = dirida_zurudidor::CompanionModel::make(parts());
        auto delegate = std::make_unique<AppDelegate>(AppDelegate::Parts{
            .model = model,
            .installSignals = [](platform::signals::StopSignals::Handler handler)
                -> std::unique_ptr<platform::signals::StopSignals> {
                return std::make_unique<platform::signals::ManualStopSignals>(std::move(handler));
            },
            .quit = [](int) {},
            .log = [](const std::string&) {},
            .makeClickMonitor = nullptr,
            .makeTrayDock = nullptr,
            .ending = nullptr,
            .beforeDone = nullptr});
        delegate->launch();
        settle();
        return delegate;
    }
    void settle() {
        // Qt goes first, so work that its events post to main still runs in this call. A Qt event
        // posted by a main task may wait for the next settle().
        QCoreApplication::processEvents();
        main.runUntilIdle();
    }
    // What the receiver was last told of pairing visibility since the journal was cleared.
    std::string listening() {
        const auto told = only("receiver.setAllowListening");
        // Only the newest line counts: "receiver.setAllowListening true" is cut to "true".
        // "nothing" means no call at all, which is not the same as a recorded "false".
        return told.empty() ? "nothing" : told.back().substr(std::string("receiver.setAllowListening ").size());
    }
    std::shared_ptr<dirida_zurudidor::CompanionModel> model;
};

TEST_F(SurfaceTest, TheSettingsWindowHoldsPairingOnlyWhileTheIPadPageShows) {
    defaults.setBoolean("onboarding.done.v1", true);
    auto delegate = launched();
    auto& windows = delegate->windows();
    // Drops what the launch recorded, so "nothing" below speaks only of the General page.
    journal.clear();
    windows.showSettings("general");
    settle();
    EXPECT_EQ(listening(), "nothing") << "the General page shows no pairing";
    EXPECT_FALSE(model->allowSurfaces().isVisible());

    auto* view = windows.settings()->findChild<dirida_zurudidor::settings_views::SettingsWindowView*>();
    ASSERT_NE(view, nullptr);
    view->select(dirida_zurudidor::settings::SettingsTab::ipad);
    settle();
    EXPECT_EQ(listening(), "true");
    view->select(dirida_zurudidor::settings::SettingsTab::diagnostics);
    settle();
    EXPECT_EQ(listening(), "false");
    // listening() sees just the last call, so the count catches repeats: one "true" on entering
    // the page and one "false" on leaving it make 2.
    EXPECT_EQ(only("receiver.setAllowListening").size(), 2U);

    // Asked for the iPad tab, the window shows pairing; closed, it lets go.
    windows.showSettings("ipad");
    settle();
    EXPECT_EQ(listening(), "true");
    windows.settings()->close();
    settle();
    EXPECT_EQ(listening(), "false");
    // Opened again as it was left, on the iPad page, it shows pairing again.
    windows.showSettings();
    settle();
    EXPECT_EQ(listening(), "true");
    delegate->applicationWillTerminate();
}

TEST_F(SurfaceTest, TheWelcomeTourStartsOverAndHoldsPairingOnlyForItsPairingScenes) {
    defaults.setBoolean("onboarding.done.v1", true);
    auto delegate = launched();
    // With the flag stored as done, the launch opens no tour, so the window found later comes from
    // welcomeTour().
    EXPECT_EQ(delegate->windows().onboarding(), nullptr);
    journal.clear();

    delegate->windows().welcomeTour();
    settle();
    EXPECT_FALSE(model->preferences().onboardingDone) << "a launch before it is finished shows it again";
    EXPECT_EQ(defaults.boolean("onboarding.done.v1"), false);
    ASSERT_NE(delegate->windows().onboarding(), nullptr);
    EXPECT_TRUE(delegate->windows().onboarding()->isVisible());
    EXPECT_EQ(listening(), "true") << "waiting for an iPad shows pairing";

    // An iPad is in: the connected scene shows no pairing.
    morvit_receiver::ReceiverStatus status;
    morvit_receiver::ReceiverStatus::Controller controller;
    controller.label = "Studio iPad";
    status.controller = controller;
    // Enters the status as the receiver's own event; the tour reacts to it during settle().
    sink(morvit_receiver::ReceiverEvent::status(status));
    settle();
    EXPECT_EQ(listening(), "false");

    delegate->windows().onboarding()->close();
    settle();
    // Closing the tour counts as finishing it: the flag went from true to false at welcomeTour()
    // and is true again here.
    EXPECT_TRUE(model->preferences().onboardingDone);
    delegate->applicationWillTerminate();
}

}  // namespace
}  // namespace dirida_zurudidor_app
