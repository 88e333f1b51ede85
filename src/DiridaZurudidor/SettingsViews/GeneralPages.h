#pragma once

#include <memory>

#include "DiridaZurudidor/Settings/GeneralTab.h"
#include "DiridaZurudidor/SettingsViews/SettingsView.h"
#include "DiridaZurudidorDesign/PageStack.h"

namespace dirida_zurudidor::settings_views {

// The login item as the General page shows it, from the model's reading of the
// autostart entry.
settings::LaunchAtLogin launchAtLoginOf(const CompanionModel& model);

// The "General" page: the style of the windows and the login item.
class GeneralPage : public dirida_zurudidor_design::MacPageStack {
    Q_OBJECT
public:
    explicit GeneralPage(std::shared_ptr<CompanionModel> model, QWidget* parent = nullptr);
    ~GeneralPage() override;
    const settings::LoginRow& loginRow() const { return shownRow_; }

private:
    void build();

    std::shared_ptr<CompanionModel> model_;
    settings::LoginRow shownRow_;
    std::optional<dirida_zurudidor_core::MenuGlass> shownGlass_;
    std::uint64_t observer_ = 0;
};

// The "About" page: the brand disc, the product, its version (this build's,
// unless another is given), what it is and the welcome tour.
QWidget* makeAboutPage(const SettingsActions& actions,
                       const std::optional<dirida_zurudidor_core::BuildInfo>& build = settings::AboutTab::thisBuild());

}  // namespace dirida_zurudidor::settings_views
