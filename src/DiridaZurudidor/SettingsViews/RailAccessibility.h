#pragma once

namespace dirida_zurudidor::settings_views {

// Gives the rail and its items what assistive tools read: the rail is a list of
// page tabs named "Settings pages", each item a page tab named by its title,
// valued by its status (the iPad item's headline), selected while its page
// shows, pressed by the tool's press action. Safe to call more than once.
void installRailAccessibility();

}  // namespace dirida_zurudidor::settings_views
