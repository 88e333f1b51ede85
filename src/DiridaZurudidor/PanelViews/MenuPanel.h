#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "Base/Time.h"
#include "DiridaZurudidor/Panel/GlideTrail.h"
#include "DiridaZurudidor/Panel/PanelWindow.h"
#include "DiridaZurudidor/PanelViews/HeightGlide.h"
#include "DiridaZurudidor/PanelViews/PanelContent.h"
#include "Platform/Executor/MonotonicClock.h"
#include "Platform/PointerMonitor/ClickMonitor.h"
#include "Platform/TrayDock/TrayDock.h"

namespace dirida_zurudidor::panel_views {

class PanelSurface;

// A widget's rectangle as the panel's placement reckons: in the desktop's points.
inline panel::ScreenRect screenRectOf(const QRect& rect) {
    return {static_cast<double>(rect.x()), static_cast<double>(rect.y()), static_cast<double>(rect.width()),
            static_cast<double>(rect.height())};
}

// The arrowed panel at the tray item: a frameless tool window placed beside the item (or
// the cursor), its height gliding to the content's with the edge nearest the item pinned, closing on
// Escape, on a click elsewhere (when a click monitor watches) and on losing focus. A
// close guards reopening for a moment so the item's own click does not open it again.
// While the height glides the content keeps its own height, held at the pinned edge (the
// window's moving edge uncovers or covers it; nothing in it is squeezed or moves), and the
// panel takes no click: one inside it lands on nothing, a press under way when the glide
// begins clicks nothing when released, and a press made where the panel was at any moment of
// the glide is not taken for a click elsewhere, however late the click monitor tells of it.
// Keys follow clicks: where a click would land on nothing (the panel gliding, a part held
// after a change), so does a key, Escape aside.
class MenuPanel : public QWidget {
public:
    struct Parts {
        PanelActions actions;
        // Watches the desktop's clicks while the panel is open; may be null.
        std::unique_ptr<platform::pointer_monitor::ClickMonitor> clicks;
        std::function<base::Instant()> now = [] { return platform::executor::MonotonicClock().now(); };
        // Fresh content when the panel opens; its pairing surface is held by the owner.
        std::function<PanelSnapshot()> read;
        std::function<void(bool shown)> shownChanged;
        // Animates the height as the content changes while shown; none resizes at once.
        std::unique_ptr<HeightGlide> glide;
        // Whether the window's transparent corners show the desktop behind them; asked at
        // each opening. Where they would not, the window is cut to its arrowed outline.
        // None: they do.
        std::function<bool()> translucent;
    };
    // True except on an X server without a compositing manager (as the tray's display
    // server tells).
    static bool translucentBeside(platform::tray_dock::TrayDock& dock);
    explicit MenuPanel(Parts parts);
    ~MenuPanel() override;

    // A press on the tray item. item: its rectangle, none when the tray gives none; tray:
    // what is known of the tray's shape.
    void toggle(const std::optional<panel::ScreenRect>& item, panel::ScreenPoint cursor,
                const std::optional<panel::ScreenRect>& screen, const panel::TrayShape& tray = {});
    void closePanel();
    // The model changed while the panel is shown.
    void refresh();
    bool isShown() const { return toggle_.shown; }
    // The open and close state (the tray item's highlight follows it).
    const panel::PanelToggle& state() const { return toggle_; }
    // The edge that stays put while shown (the top one under a tray at the top of the screen).
    const std::optional<panel::PanelPin>& pin() const { return pin_; }
    HeightGlide* glide() const { return parts_.glide.get(); }
    PanelContent* content() const { return content_; }
    const panel::PanelPlacement& placement() const { return placement_; }
    // Clicks wait for the height to come to rest.
    bool holdsClicks() const { return trail_.moving(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    // Keeps the content at the pinned edge as the window and the content change size, and
    // holds the window's keys where a click would be held.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void readContent();
    // Installs the opened content's frame at once, the pinned edge at the placement.
    void present();
    // The content changed while shown: the height follows it, the pinned edge stays.
    void followContent();
    double contentHeight();
    // Every frame the program gives the panel keeps the glide's height, the placement's left
    // edge and the pinned edge.
    void pinFrame();
    // The frame of a panel of this height at its placement, the pinned edge kept; while not
    // shown, the window's own frame with that height.
    QRect placedFrame(int height) const;
    // Sets the frame, unless the window has it already, without pinning it again.
    void takeFrame(const QRect& frame);
    // Hides the panel, stops watching clicks and drops the content's pending waits.
    void finishClose();
    // Points the arrow at the item from where the window is now (the window manager may
    // have put it elsewhere than asked, and a panel beside a side tray slides as it grows).
    void aimArrow();
    // Cuts the window to the outline at its present size and arrow, where it must be.
    void fitShape();
    // The content at its own height beside the arrow's strip, at the pinned edge.
    void placeContent();
    // A glide toward `height` started or turned: clicks wait for it to end, and a press
    // under way is taken back.
    void holdUntilRest(int height);
    void rested();
    // A press the click monitor saw, in the display server's pixels.
    void pressed(platform::pointer_monitor::ButtonPress press);
    // The window lost the focus: the panel closes, unless a held press took it.
    void deactivated();
    // Whether a key goes to the focused control: not where a click would be held there.
    bool takesKeys() const;

    Parts parts_;
    panel::PanelToggle toggle_;
    panel::PanelPlacement placement_;
    std::optional<panel::ScreenRect> item_;
    std::optional<panel::PanelPin> pin_;
    bool pinning_ = false;
    bool cutToShape_ = false;
    // Where the panel has been since it opened, for judging the presses it is told of.
    panel::GlideTrail trail_;
    // When the click monitor last told of a held press outside the window; a loss of the
    // focus heard of this soon after is the press's doing (Qt tells of a loss 0.1 s after
    // the window system, in case the focus comes back, later on a busy machine).
    std::optional<base::Instant> heldPressAt_;
    static constexpr base::Duration heldPressFocus = base::Duration::milliseconds(1000);
    PanelSurface* surface_;
    PanelContent* content_;
};

}  // namespace dirida_zurudidor::panel_views
