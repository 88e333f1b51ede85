#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DiridaZurudidor/Panel/PanelRows.h"
#include "DiridaZurudidor/Panel/PanelStatus.h"
#include "DiridaZurudidor/Panel/WifiAllowRow.h"
#include "DiridaZurudidorCore/CompanionPreferences.h"
#include "DiridaZurudidorCore/CompanionStatus.h"

namespace dirida_zurudidor {
class CompanionModel;
}

namespace dirida_zurudidor::panel_views {

// Everything the panel's content shows, read from the model at one moment.
struct PanelSnapshot {
    dirida_zurudidor_core::CompanionStatus companion;
    panel::PanelRowInputs rows;
    std::vector<double> rates;
    double currentRate = 0;
    std::size_t allowedApps = 0;
    std::optional<std::string> noReceiverMessage;
    bool markShortcutWorks = false;
    bool paused = false;
    // The user's material for the panel's surfaces.
    dirida_zurudidor_core::MenuGlass menuGlass = dirida_zurudidor_core::MenuGlass::liquid;

    static PanelSnapshot read(const CompanionModel& model);
    const morvit_receiver::ReceiverStatus& status() const { return rows.status; }
};

// What the panel's controls ask of the application.
struct PanelActions {
    std::function<void(const panel::WifiAnswer&)> answerWifi;
    std::function<void(const panel::CableAnswer&)> answerCable;
    std::function<void(panel::RowAction)> row;
    // "Make a new key" on the pairing key's row, with the lock that row showed.
    std::function<void(std::optional<morvit_receiver::ReceiverStatus::KeychainLock> shown)> newPairingKey;
    std::function<void(panel::FooterItem::Command)> footer;
    std::function<void()> openDiagnostics;
    std::function<void(bool)> setPaused;
    // The key chord an iPad asked for: allowed (true) or dismissed.
    std::function<void(const duroro_daved_core::KeyChord&, bool allow)> answerKey;
};

}  // namespace dirida_zurudidor::panel_views
