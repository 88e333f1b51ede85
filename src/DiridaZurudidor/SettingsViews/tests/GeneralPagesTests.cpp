/*
 * Checks the general and about pages through a model whose login item calls are lambdas over the
 * fixture's loginStatus and written. A click on the login row reaches setLoginItem through the
 * model, and loginItemStatus supplies the state that the row then shows. The lambdas have to be in
 * the parts before CompanionModel::make takes them. The remaining tests follow a style change from
 * the switch to the window's environment, and a button press to its callback.
 */
#include <gmock/gmock.h>

#include "DiridaZurudidor/SettingsViews/GeneralPages.h"
#include "DiridaZurudidor/SettingsViews/SettingsWindowView.h"
#include "DiridaZurudidorDesign/Switch.h"
#include "DiridaZurudidorDesign/Tiles.h"
#include "ViewsFixture.h"

namespace dirida_zurudidor::settings_views::testing {
namespace {

using Status = dirida_zurudidor::LaunchAtLogin::Status;

// A model whose login item is kept in memory: the switch writes it, the model reads it back.
struct GeneralTest : ViewsFixture {
    Status loginStatus = Status::notRegistered;
    // Each value asked for, in order, so a test sees repeated or missing writes as well as the
    // last state.
    std::vector<bool> written;

    GeneralTest() {
        auto made = parts();
        made.system.loginItemStatus = [this] { return loginStatus; };
        made.system.setLoginItem = [this](bool on) -> std::optional<std::string> {
            written.push_back(on);
            loginStatus = on ? Status::enabled : Status::notRegistered;
            return std::nullopt;
        };
        model = CompanionModel::make(made);
        model->start();
        // Runs what start() may have queued, so that each test begins with a settled model.
        main.runUntilIdle();
    }
};

TEST_F(GeneralTest, TheLoginSwitchRegistersAndFollowsTheAutostartEntry) {
    GeneralPage page(model);
    page.show();
    EXPECT_EQ(page.loginRow().form, settings::LoginRow::Form::toggle);
    EXPECT_FALSE(page.loginRow().isOn);
    click(named(&page, "loginRow"));
    EXPECT_THAT(written, ::testing::ElementsAre(true));
    EXPECT_TRUE(page.loginRow().isOn);
    click(named(&page, "loginRow"));
    EXPECT_THAT(written, ::testing::ElementsAre(true, false));
    EXPECT_FALSE(page.loginRow().isOn);
}

TEST_F(GeneralTest, WithoutAnInstalledPathTheSwitchIsDisabledAndSaysWhy) {
    // Set before the new model is made, so it can't have seen another status first. The setter
    // below records the call but leaves loginStatus alone, so a stray write would show only in
    // written.
    loginStatus = Status::notFound;
    model = CompanionModel::make([this] {
        auto made = parts();
        made.system.loginItemStatus = [this] { return loginStatus; };
        made.system.setLoginItem = [this](bool on) -> std::optional<std::string> {
            written.push_back(on);
            return std::nullopt;
        };
        return made;
    }());
    GeneralPage page(model);
    page.show();
    EXPECT_EQ(page.loginRow().form, settings::LoginRow::Form::disabledToggle);
    EXPECT_EQ(page.loginRow().subtitle, std::string(settings::LaunchAtLogin::notFoundReason));
    // The click is sent although the row is disabled; the empty list proves that it never reaches
    // the setter.
    click(named(&page, "loginRow"));
    EXPECT_TRUE(written.empty());
}

TEST_F(GeneralTest, TheStyleSwitchChangesTheWholeWindowsMaterial) {
    // The static_cast checks nothing at run time, so makeSettingsView must really return a
    // SettingsWindowView. The unique_ptr owns the window from here.
    std::unique_ptr<SettingsWindowView> view(
        static_cast<SettingsWindowView*>(makeSettingsView(model, "general", {})));
    view->show();
    auto* style = named<dirida_zurudidor_design::MacSwitch>(view->page(), "styleSwitch");
    ASSERT_NE(style, nullptr);
    const auto before = model->preferences().menuGlass;
    // Taps the choice not in force, index 1 when liquid is set and 0 otherwise, so the preference
    // has to change whatever its default is.
    style->tap(before == dirida_zurudidor_core::MenuGlass::liquid ? 1 : 0);
    // The model's queue is drained first, then Qt's events, so that the window has the new
    // preference before it is compared.
    main.runUntilIdle();
    QApplication::processEvents();
    EXPECT_NE(model->preferences().menuGlass, before);
    EXPECT_EQ(view->environment().menuGlass, model->preferences().menuGlass);
}

TEST_F(GeneralTest, TheWelcomeTourButtonOpensTheWelcomeWindow) {
    // Counts calls, so a button that fires twice fails too. The other two actions stay empty
    // because only the welcome button is clicked.
    int shown = 0;
    std::unique_ptr<QWidget> page(makeAboutPage({.showWelcome = [&shown] { ++shown; },
                                                 .showAccessibilityHowTo = {},
                                                 .showScreenRecordingHowTo = {}}));
    page->show();
    click(named(page.get(), "welcome"));
    EXPECT_EQ(shown, 1);
}

}  // namespace
}  // namespace dirida_zurudidor::settings_views::testing
