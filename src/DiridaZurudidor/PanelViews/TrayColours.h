#pragma once

#include <QColor>
#include <optional>

namespace dirida_zurudidor::panel_views {

// The foreground colour the system tray asks its icons to draw in, when it says: on X11
// the first colour of _NET_SYSTEM_TRAY_COLORS on the window that owns the screen's tray
// selection (_NET_SYSTEM_TRAY_S<screen>). None without an X server, without a tray, or
// when the tray sets no colours. display: the X display to ask, none for $DISPLAY.
std::optional<QColor> trayForeground(const char* display = nullptr);

}  // namespace dirida_zurudidor::panel_views
