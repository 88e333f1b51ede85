#pragma once

#include <functional>
#include <vector>

#include "DiridaZurudidor/Settings/SettingsWindow.h"
#include "DiridaZurudidorDesign/DesignWidget.h"
#include "DiridaZurudidorDesign/Status.h"

namespace dirida_zurudidor_design {
class FrameDriver;
}

namespace dirida_zurudidor::settings_views {

using settings::SettingsTab;
using Signal = settings::Signal;

// The iPad item's status dot on its ring, in the item's top-trailing corner: it
// breathes while the link waits (unless the desktop asks for reduced motion).
class RailBadgeView : public dirida_zurudidor_design::DesignWidget {
    Q_OBJECT
public:
    static constexpr double dot = 7;
    static constexpr double ringPadding = 2;
    static constexpr double top = 5;
    static constexpr double trailing = 16;

    explicit RailBadgeView(QWidget* parent = nullptr);
    void setSignal(Signal signal);
    Signal signal() const { return signal_; }
    bool pulsing() const;
    // The dot's opacity now.
    double opacity() const;
    QColor ring() const;
    // One frame of the breathing (tests step it with a manual clock).
    void frame();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void environmentChanged() override;

private:
    Signal signal_ = Signal::waiting;
    dirida_zurudidor_design::Breathing breathing_;
};

// One tab of the rail: its symbol over its title, the selection's capsule
// behind, the iPad tab with the connection's badge; a click selects the tab.
class RailItemButton : public dirida_zurudidor_design::DesignWidget {
    Q_OBJECT
public:
    RailItemButton(SettingsTab tab, std::function<void(SettingsTab)> select, QWidget* parent = nullptr);
    void show(const settings::RailItem& item);
    const settings::RailItem& item() const { return item_; }
    // The status badge (the iPad item only).
    RailBadgeView* badge() const { return badge_; }
    QSize sizeHint() const override;
    bool hits(const QPointF& point) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void activated() override;

private:
    settings::RailItem item_;
    std::function<void(SettingsTab)> select_;
    RailBadgeView* badge_ = nullptr;
};

// The narrow column of the eight tabs, upper group, separator, lower group,
// inside a faint rounded border.
class SettingsRail : public dirida_zurudidor_design::DesignWidget {
    Q_OBJECT
public:
    static constexpr double borderRadius = 22;
    SettingsRail(std::function<void(SettingsTab)> select, QWidget* parent = nullptr);
    void show(SettingsTab selection, Signal ipadSignal, const std::string& ipadStatus);
    RailItemButton* item(SettingsTab tab) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<RailItemButton*> items_;
};

}  // namespace dirida_zurudidor::settings_views
