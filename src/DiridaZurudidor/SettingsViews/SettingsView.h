#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace dirida_zurudidor {
class CompanionModel;
}

namespace dirida_zurudidor::settings_views {

// What the window presenter hands the settings window besides the model.
struct SettingsActions {
    std::function<void()> showWelcome;
    std::function<void()> showAccessibilityHowTo;
    std::function<void()> showScreenRecordingHowTo;
};

// The settings window's content: the rail of eight tabs and the chosen page,
// on the design system's backdrop. `tab` is a tab's raw value ("ipad",
// "diagnostics", ...); none or an unknown text opens the iPad page.
QWidget* makeSettingsView(std::shared_ptr<CompanionModel> model, const std::optional<std::string>& tab,
                          SettingsActions actions, QWidget* parent = nullptr);

// The raw value of the tab a settings view shows now; none for any other widget.
std::optional<std::string> settingsViewTab(const QWidget* view);

}  // namespace dirida_zurudidor::settings_views
