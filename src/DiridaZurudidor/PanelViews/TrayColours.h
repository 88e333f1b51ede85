#pragma once

#include <QColor>
#include <optional>

namespace dirida_zurudidor::panel_views {

// The foreground colour the system tray asks its icons to draw in, when it says: on X11
// the first colour of _NET_SYSTEM_TRAY_COLORS on the window that owns the screen's tray
// selection (_NET_SYSTEM_TRAY_S<screen>). None without an X server, without a tray, or
// when the tray sets no colours. display: the X display to ask, none for $DISPLAY.
std::optional<QColor> trayForeground(const char* display = nullptr);

// Whether a compositing manager runs on the X display (it owns _NET_WM_CM_S<screen>): only
// then do a window's transparent pixels show what lies behind it; without one they come
// out black, and a window that is not a rectangle must be cut to its shape instead.
bool compositingManagerRuns(const char* display = nullptr);

}  // namespace dirida_zurudidor::panel_views
