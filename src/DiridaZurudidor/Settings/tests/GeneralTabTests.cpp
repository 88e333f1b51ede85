/*
 * Checks the values behind the General and About tabs without building a window. A login item
 * status passes through LaunchAtLogin::fromStatus and LoginRow::make to become a row, and build
 * info passes through versionLine to become one line of text. The cases share no state and can run
 * in any order.
 */
#include <gtest/gtest.h>

#include "DiridaZurudidor/Settings/GeneralTab.h"

namespace dirida_zurudidor::settings {
namespace {

TEST(GeneralTab, LoginItemStatusToRow) {
    struct Case {
        LoginItemStatus status;
        LoginRow::Form form;
        bool isOn;
        std::optional<std::string> subtitle;
        // What tap() returns: the opposite of isOn for a working toggle, and none for the disabled
        // toggle and the approval row, where a tap has nothing to switch.
        std::optional<bool> tap;
    };
    const Case cases[] = {
        {LoginItemStatus::enabled, LoginRow::Form::toggle, true, std::nullopt, false},
        {LoginItemStatus::notRegistered, LoginRow::Form::toggle, false, std::nullopt, true},
        {LoginItemStatus::notFound, LoginRow::Form::disabledToggle, false,
         "This copy is not installed: bash scripts/install installs it.", std::nullopt},
        {LoginItemStatus::requiresApproval, LoginRow::Form::approval, false,
         "Allow Vesk XT in your desktop's startup applications to finish.", std::nullopt},
    };
    for (const Case& c : cases) {
        const LoginRow row = LoginRow::make(LaunchAtLogin::fromStatus(c.status));
        EXPECT_EQ(row.form, c.form);
        EXPECT_EQ(row.isOn, c.isOn);
        EXPECT_EQ(row.subtitle, c.subtitle);
        EXPECT_EQ(row.tap(), c.tap);
    }
    EXPECT_EQ(LoginRow::make(LaunchAtLogin::fromStatus(LoginItemStatus::requiresApproval)).signal,
              Signal::waiting);
    EXPECT_EQ(LoginRow::make(LaunchAtLogin::fromStatus(LoginItemStatus::enabled)).signal, std::nullopt);
}

TEST(GeneralTab, StyleOptionsInOrder) {
    const auto options = GeneralTab::styleOptions();
    EXPECT_EQ(options[0].value, MenuGlass::liquid);
    EXPECT_EQ(options[0].title, "Liquid Glass");
    EXPECT_EQ(options[1].value, MenuGlass::solid);
    EXPECT_EQ(options[1].title, "Solid");
}

TEST(AboutTab, VersionLine) {
    EXPECT_EQ(AboutTab::versionLine(BuildInfo::make("2.0", "57")), "2.0 (57)");
    // BuildInfo::make trims what it is given, so " 1.4\n" shows as 1.4. A build number of blanks
    // counts as missing, and one missing part turns the whole line into "Development build".
    EXPECT_EQ(AboutTab::versionLine(BuildInfo::make(" 1.4\n", "212")), "1.4 (212)");
    EXPECT_EQ(AboutTab::versionLine(BuildInfo::make("2.0", "  ")), "Development build");
    EXPECT_EQ(AboutTab::versionLine(BuildInfo::make(std::nullopt, "57")), "Development build");
    EXPECT_EQ(AboutTab::footnote().find('\n'), AboutTab::description.size());
}

TEST(AboutTab, ThisBuildIsTheProjectVersionAndTheConfiguredCommit) {
    const auto build = AboutTab::thisBuild();
    // Stops the test here when there is no build, because the next lines dereference it.
    ASSERT_TRUE(build.has_value());
    EXPECT_EQ(build->marketingVersion, VESK_TEST_PROJECT_VERSION);
    EXPECT_FALSE(build->buildNumber.empty());
    EXPECT_EQ(AboutTab::versionLine(build), std::string(VESK_TEST_PROJECT_VERSION) + " (" + build->buildNumber + ")");
}

}  // namespace
}  // namespace dirida_zurudidor::settings
