#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "DiridaZurudidor/CompanionModel.h"
#include "DiridaZurudidor/PanelViews/MenuPanel.h"
#include "DiridaZurudidor/PanelViews/TrayColours.h"
#include "Platform/TrayDock/TrayDock.h"

namespace dirida_zurudidor_design {
class DesktopLookFeed;
struct DesktopLook;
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
    // How the mark is drawn to read on the tray: in `colour`, and with a rim around it (dark
    // around a light mark, light around a dark one) when it may not stand out by itself.
    struct Ink {
        QColor colour;
        bool rimmed = false;
        bool operator==(const Ink&) const = default;
    };
    // The least contrast between the mark and the tray's ground at which it goes without a rim.
    static constexpr double plainContrast = 3.0;
    // The colour the tray asks its icons to use, rimmed when it stands out from the ground
    // the tray shows behind the item (when known) by less than plainContrast; where the tray
    // names none, a light mark with a dark rim (it reads on a light and a dark tray alike).
    // The desktop's colour scheme does not decide: it speaks of the windows of
    // applications, and the tray is painted by another program in colours of its own.
    static Ink inkFor(const std::optional<QColor>& trayColour, const std::optional<QColor>& ground = {});

    // glide: the panel's height animator; none resizes the panel at once. desktop: a change
    // of the desktop's look (the shared feed the windows follow unless given) has the tray
    // asked again, since a tray may recolour itself with the desktop's theme. dock: what
    // the display server tells of the tray (the colour of its icons, whose changes and a
    // change of tray are watched for; the ground it shows behind the item; where it holds
    // the item; whether a compositing manager runs); none knows nothing of it.
    TrayPanel(std::shared_ptr<CompanionModel> model, Hooks hooks,
              std::unique_ptr<platform::pointer_monitor::ClickMonitor> clicks,
              std::unique_ptr<HeightGlide> glide = nullptr,
              dirida_zurudidor_design::DesktopLookFeed* desktop = nullptr,
              std::unique_ptr<platform::tray_dock::TrayDock> dock = nullptr);
    ~TrayPanel() override;

    // Puts the item in the tray, now or when a tray starts; false when no tray
    // runs yet (the panel still opens through toggleAt).
    bool showItem();
    // What a press on the item does; the item's geometry when the tray gives one, and
    // what is known of the tray's shape (by default asked of the dock for the item's own
    // window, once the tray has docked it).
    void toggleAt(const QRect& item, std::optional<panel::TrayShape> tray = std::nullopt);
    // The same at the item, its place read from the dock at the click.
    void toggleAtItem();
    MenuPanel& panel() { return *panel_; }
    QSystemTrayIcon& item() { return item_; }
    // A mark was recorded: the closed panel's item lights up for a moment.
    void flashMark();
    bool highlighted() const { return highlighted_; }
    // The ink the mark is drawn in now (read from the tray when the item is shown, when the
    // tray changes its colours or another tray takes over, whenever the panel opens and
    // whenever the desktop's look changes).
    const Ink& ink() const { return ink_; }
    // The item's picture of `size` points at `scale` pixels a point: the mark in the ink,
    // or lit: the mark cut into a capsule of the ink. The tray is given it at the size and
    // pixel ratio it draws the item at, at most itemSize points.
    static QImage itemImage(const Ink& ink, bool lit, double size, double scale);
    static constexpr double itemSize = 22;

    // The item's own window, once a tray has docked it (an XEmbed tray; none for a tray
    // that draws the item itself).
    QWidget* itemWindow() const { return itemWindow_; }

protected:
    // Follows the program's top-level windows being shown, placed and sized: the one a
    // tray has docked is the item's own window (see the constructor).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void shownChanged(bool shown);
    void setHighlighted(bool on);
    // Asks the tray again and redraws the mark when the ink changed.
    void refreshInk();
    void applyIcon();
    // The windows shown, placed or sized since the last look: the item's window again
    // has the ground read anew; the first that the dock says a tray holds is the item's.
    void windowsPlaced();
    // The colour the screen shows at the item's corners; none while its place is not known.
    std::optional<QColor> groundBehind();

    std::shared_ptr<CompanionModel> model_;
    std::unique_ptr<platform::tray_dock::TrayDock> dock_;
    std::unique_ptr<MenuPanel> panel_;
    QSystemTrayIcon item_;
    bool highlighted_ = false;
    dirida_zurudidor_design::DesktopLookFeed* desktop_;
    // Top-level windows shown, placed or sized and not looked at yet.
    std::vector<QPointer<QWidget>> placed_;
    // Windows the dock said window management places: never the item's.
    std::unordered_set<const QObject*> ordinary_;
    QPointer<QWidget> itemWindow_;
    Ink ink_;
    std::uint64_t observer_ = 0;
    dirida_zurudidor_core::PairingSurfaces::Instance surface_ =
        dirida_zurudidor_core::PairingSurfaces::Instance::make();
};

}  // namespace dirida_zurudidor::panel_views
