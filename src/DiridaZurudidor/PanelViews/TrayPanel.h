#pragma once

#include <QObject>
#include <QImage>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

#include "DiridaZurudidor/CompanionModel.h"
#include "DiridaZurudidor/PanelViews/MenuPanel.h"

namespace dirida_zurudidor_design {
class DesktopLookFeed;
}

namespace dirida_zurudidor::panel_views {

// The tray item with the drawn mark and the panel it opens, kept in step with the
// model: the panel reads the model when it opens and whenever it changes, holds the
// menu's pairing surface while shown, and sends its buttons to the model's actions.
// The item is highlighted while the panel is open, and briefly for a mark.
class TrayPanel : public QObject {
public:
    struct Hooks {
        std::function<void(panel::RowAction)> row;
        std::function<void(panel::FooterItem::Command)> footer;
        std::function<void()> openDiagnostics;
    };
    // glide: the panel's height animator; none resizes the panel at once. desktop: where
    // the desktop's colour scheme comes from, the shared feed the windows follow unless given.
    TrayPanel(std::shared_ptr<CompanionModel> model, Hooks hooks,
              std::unique_ptr<platform::pointer_monitor::ClickMonitor> clicks,
              std::unique_ptr<HeightGlide> glide = nullptr,
              dirida_zurudidor_design::DesktopLookFeed* desktop = nullptr);
    ~TrayPanel() override;

    // Puts the item in the tray, now or when a tray starts; false when no tray
    // runs yet (the panel still opens through toggleAt).
    bool showItem();
    // What a press on the item does; the item's geometry when the tray gives one.
    void toggleAt(const QRect& item);
    MenuPanel& panel() { return *panel_; }
    QSystemTrayIcon& item() { return item_; }
    // A mark was recorded: the closed panel's item lights up for a moment.
    void flashMark();
    bool highlighted() const { return highlighted_; }
    // The desktop's panel is dark (the colour scheme the desktop publishes, followed
    // through the desktop feed): the mark is drawn light on it, and dark on a light one.
    void setDarkPanel(bool dark);
    bool darkPanel() const { return darkPanel_; }
    // The item's picture of `size` points at `scale` pixels a point: the mark in the
    // panel's contrasting colour, or lit: the mark cut into a capsule of that colour.
    static QImage itemImage(bool darkPanel, bool lit, double size, double scale);

private:
    void shownChanged(bool shown);
    void setHighlighted(bool on);
    void applyIcon();

    std::shared_ptr<CompanionModel> model_;
    std::unique_ptr<MenuPanel> panel_;
    QSystemTrayIcon item_;
    bool highlighted_ = false;
    bool darkPanel_ = true;
    std::uint64_t observer_ = 0;
    dirida_zurudidor_core::PairingSurfaces::Instance surface_ =
        dirida_zurudidor_core::PairingSurfaces::Instance::make();
};

}  // namespace dirida_zurudidor::panel_views
