#pragma once

#include <QColor>
#include <QObject>
#include <QRect>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "DiridaZurudidor/Panel/PanelWindow.h"

namespace dirida_zurudidor::panel_views {

// The foreground colour the system tray asks its icons to draw in, when it says: on X11
// the first colour of _NET_SYSTEM_TRAY_COLORS on the window that owns the screen's tray
// selection (_NET_SYSTEM_TRAY_S<screen>). None without an X server, without a tray, or
// when the tray sets no colours. display: the X display to ask, none for $DISPLAY.
std::optional<QColor> trayForeground(const char* display = nullptr);

// What the screen shows at the four corner pixels of `area` (X screen pixels), averaged:
// at the tray item's place, the ground the tray paints behind its icons, the mark lying
// inside the corners. None without an X server, for an area that is empty or not wholly
// on the screen, or on a screen whose pixels are not 32-bit true colour.
std::optional<QColor> screenGround(const QRect& area, const char* display = nullptr);

// How far apart two colours stand to the eye: the ratio of their relative luminances (the
// lighter's over the darker's, each plus 0.05), from 1 (alike) to 21 (black on white).
double contrastRatio(const QColor& a, const QColor& b);

// Whether a compositing manager runs on the X display (it owns _NET_WM_CM_S<screen>): only
// then do a window's transparent pixels show what lies behind it; without one they come
// out black, and a window that is not a rectangle must be cut to its shape instead.
bool compositingManagerRuns(const char* display = nullptr);

// The tray that holds the X window `item` (the tray item's own window), as far as the X
// server tells: the window at the top of the item's ancestry (the tray's, or the frame a
// window manager put around it) in X screen pixels, and the screen edge whose strip the
// tray reserves (_NET_WM_STRUT_PARTIAL or _NET_WM_STRUT on a window of that ancestry, its
// widest), as the side of a panel that would face it. None without an X server or for a
// window the server does not know.
struct TrayDock {
    QRect frame;
    // The item's own window on the screen, as the server has it now. A tray that moves its
    // window after docking the item (growing to its edge, say) moves the item on the screen
    // without telling it, so a position the item's toolkit kept can be stale.
    QRect item;
    std::optional<panel::ArrowSide> reserved;
};
std::optional<TrayDock> trayDockOf(std::uint32_t item, const char* display = nullptr);

// Calls `changed` (in the Qt event loop) when the tray's colours may have changed: the
// window owning the screen's tray selection sets, changes or deletes
// _NET_SYSTEM_TRAY_COLORS, or the selection passes to another window (a tray starts or
// takes over) or to none (the tray ends). Does nothing without an X server or without the
// XFIXES extension, which tells of the selection's owner changing.
class TrayWatch : public QObject {
public:
    explicit TrayWatch(std::function<void()> changed, const char* display = nullptr);
    ~TrayWatch() override;
    // Whether the X server is being watched.
    bool watching() const;

private:
    struct Server;
    void readEvents();
    // Watches the properties of the selection's new owner (none: the tray is gone).
    void follow(std::uint32_t owner);

    std::function<void()> changed_;
    std::unique_ptr<Server> x_;
};

}  // namespace dirida_zurudidor::panel_views
