#pragma once

// The names this application goes by on the desktop, shared by the program and the
// files its install puts in place.
namespace dirida_zurudidor_app {

// This application's desktop-file id: its desktop entry, its icon and its login item.
inline constexpr const char* ownDesktopID = "vesk-xt";
// The name its entries carry; Qt also makes it the class of the program's windows
// (the second part of WM_CLASS), which the desktop entry's StartupWMClass names.
inline constexpr const char* applicationName = "Vesk XT";

}  // namespace dirida_zurudidor_app
