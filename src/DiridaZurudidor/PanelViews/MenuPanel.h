#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "Base/Time.h"
#include "DiridaZurudidor/Panel/PanelWindow.h"
#include "DiridaZurudidor/PanelViews/PanelContent.h"
#include "Platform/Executor/MonotonicClock.h"
#include "Platform/PointerMonitor/ClickMonitor.h"

namespace dirida_zurudidor::panel_views {

class PanelSurface;

// The arrowed panel under the tray item: a frameless tool window placed at the item (or
// the cursor), its top edge kept while the content grows, closing on Escape, on a click
// elsewhere (when a click monitor watches) and on losing focus. A close guards
// reopening for a moment so the item's own click does not open it again.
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
    };
    explicit MenuPanel(Parts parts);
    ~MenuPanel() override;

    // A press on the tray item. item: its rectangle, none when the tray gives none.
    void toggle(const std::optional<panel::ScreenRect>& item, panel::ScreenPoint cursor,
                const std::optional<panel::ScreenRect>& screen);
    void closePanel();
    // The model changed while the panel is shown.
    void refresh();
    bool isShown() const { return toggle_.shown; }
    PanelContent* content() const { return content_; }
    const panel::PanelPlacement& placement() const { return placement_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    void place();
    // Hides the panel, stops watching clicks and drops the content's pending waits.
    void finishClose();

    Parts parts_;
    panel::PanelToggle toggle_;
    panel::PanelPlacement placement_;
    std::optional<panel::ScreenRect> item_;
    PanelSurface* surface_;
    PanelContent* content_;
};

}  // namespace dirida_zurudidor::panel_views
