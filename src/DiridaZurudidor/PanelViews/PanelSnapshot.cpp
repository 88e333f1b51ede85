/*
 * Gathers the values the panel is drawn from into one PanelSnapshot, reading the companion model
 * through a const reference and changing nothing in it.
 */
#include "DiridaZurudidor/PanelViews/PanelSnapshot.h"

#include "DiridaZurudidor/CompanionModel.h"
#include "DiridaZurudidor/DeepRecordingController.h"

namespace dirida_zurudidor::panel_views {

PanelSnapshot PanelSnapshot::read(const CompanionModel& model) {
    PanelSnapshot snapshot;
    snapshot.companion = model.companionStatus();
    snapshot.rows.status = model.status();
    snapshot.rows.keyRequest = model.keyRequests().pending;
    snapshot.rows.accessibilityGranted = model.accessibilityGranted();
    snapshot.rows.accessibilityPromptShown = model.accessibilityGuide().promptShown;
    snapshot.rows.display = model.displayPanel();
    // Without a deep recording controller this block is skipped, and both fields keep the values a
    // new snapshot starts with.
    if (const auto& deep = model.deepRecording()) {
        snapshot.rows.deepRecordingOn = deep->published().isOn;
        snapshot.markShortcutWorks = deep->published().shortcutWorks;
    }
    snapshot.paused = model.paused();
    snapshot.menuGlass = model.preferences().menuGlass;
    snapshot.rates = model.activity().rates;
    snapshot.currentRate = model.activity().currentRate();
    // Only the number of allowed apps is taken, not the list.
    snapshot.allowedApps = model.allowlist().apps.size();
    snapshot.rows.preferencesNotice = model.preferencesNotice();
    // In any other mode the model's last error is left out of this field, even if there is one.
    if (model.mode() == CompanionModel::Mode::noReceiver) {
        snapshot.noReceiverMessage = model.lastError();
    }
    return snapshot;
}

}  // namespace dirida_zurudidor::panel_views
