#pragma once

#include <functional>
#include <vector>

#include "DiridaZurudidor/Settings/SettingsWindow.h"
#include "DiridaZurudidorDesign/DesignWidget.h"

namespace dirida_zurudidor::settings_views {

using settings::SettingsTab;
using Signal = settings::Signal;

// One tab of the rail: its title under the selection's capsule, the iPad tab
// with the connection's dot; a click selects the tab.
class RailItemButton : public dirida_zurudidor_design::DesignWidget {
    Q_OBJECT
public:
    RailItemButton(SettingsTab tab, std::function<void(SettingsTab)> select, QWidget* parent = nullptr);
    void show(const settings::RailItem& item);
    const settings::RailItem& item() const { return item_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void activated() override;

private:
    settings::RailItem item_;
    std::function<void(SettingsTab)> select_;
};

// The narrow column of the eight tabs, upper group, separator, lower group.
class SettingsRail : public dirida_zurudidor_design::DesignWidget {
    Q_OBJECT
public:
    SettingsRail(std::function<void(SettingsTab)> select, QWidget* parent = nullptr);
    void show(SettingsTab selection, Signal ipadSignal, const std::string& ipadStatus);
    RailItemButton* item(SettingsTab tab) const;

private:
    std::vector<RailItemButton*> items_;
};

}  // namespace dirida_zurudidor::settings_views
