#pragma once

#include <memory>

#include "DiridaZurudidor/Settings/SettingsWindow.h"
#include "DiridaZurudidor/SettingsViews/SettingsView.h"

class QWidget;

namespace dirida_zurudidor::settings_views {

// A fresh page for a tab, reading and calling the model.
QWidget* makePage(settings::SettingsTab tab, const std::shared_ptr<CompanionModel>& model,
                  const SettingsActions& actions);

}  // namespace dirida_zurudidor::settings_views
