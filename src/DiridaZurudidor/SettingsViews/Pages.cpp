/*
 * Maps a settings tab to a newly built page widget. Each call makes another page and passes it no
 * parent, so the caller takes ownership. The model is shared with the pages that show it, while
 * the actions go only to the permissions and about pages.
 */
#include "DiridaZurudidor/SettingsViews/Pages.h"

#include "DiridaZurudidor/SettingsViews/AppKeysPage.h"
#include "DiridaZurudidor/SettingsViews/DiagnosticsPageView.h"
#include "DiridaZurudidor/SettingsViews/GeneralPages.h"
#include "DiridaZurudidor/SettingsViews/IPadPage.h"
#include "DiridaZurudidor/SettingsViews/MappingPage.h"
#include "DiridaZurudidor/SettingsViews/PermissionsPage.h"
#include "DiridaZurudidor/SettingsViews/PenTestPageView.h"
#include "DiridaZurudidor/SettingsViews/Text.h"
#include "DiridaZurudidorDesign/PageStack.h"
#include "DiridaZurudidorDesign/TextPieces.h"

namespace dirida_zurudidor::settings_views {

QWidget* makePage(settings::SettingsTab tab, const std::shared_ptr<CompanionModel>& model,
                  const SettingsActions& actions) {
    using settings::SettingsTab;
    switch (tab) {
        case SettingsTab::ipad:
            return new IPadPage(model);
        case SettingsTab::appKeys:
            return new AppKeysPage(model);
        case SettingsTab::permissions:
            return new PermissionsPage(model, actions);
        case SettingsTab::mapping:
            return new MappingPage(model);
        case SettingsTab::pencilTest:
            return new PenTestPageView(model);
        case SettingsTab::diagnostics:
            return new DiagnosticsPageView(model);
        case SettingsTab::general:
            return new GeneralPage(model);
        case SettingsTab::about:
            return makeAboutPage(actions);
        // Tabs without a case leave the switch here and get the fallback page below, so they yield
        // a widget too.
        default:
            break;
    }
    // A page whose view is not drawn yet carries its title only.
    auto* page = new dirida_zurudidor_design::MacPageStack;
    // The title comes from the same rail entry that labels the tab's button, so the two read
    // alike.
    page->addBlock(new dirida_zurudidor_design::MacCap(qs(settings::railEntry(tab).title), std::nullopt));
    return page;
}

}  // namespace dirida_zurudidor::settings_views
