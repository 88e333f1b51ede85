/*
 * Joins the active displays with their names into the arrangement the settings pages draw; when
 * the display query gives nothing, the result is an empty list, not an error.
 */
#include "DiridaZurudidor/SettingsViews/X11Screens.h"

#include "DiridaZurudidor/Settings/MappingTab.h"
#include "Platform/Displays/X11Displays.h"

namespace dirida_zurudidor::settings_views {

std::vector<dirida_zurudidor_core::DisplayArrangement::Display> readX11Screens() {
    const auto list = platform::displays::activeDisplays();
    if (!list) {
        return {};
    }
    return settings::MappingTab::readScreens(list->displays, platform::displays::displayNames(*list));
}

}  // namespace dirida_zurudidor::settings_views
