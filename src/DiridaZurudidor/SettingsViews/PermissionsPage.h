#pragma once

#include <memory>
#include <optional>

#include "DiridaZurudidor/Settings/PermissionsTab.h"
#include "DiridaZurudidor/SettingsViews/SettingsView.h"
#include "DiridaZurudidorDesign/PageStack.h"

namespace dirida_zurudidor::settings_views {

// The Permissions page: the input access and Screen Recording rows, each with
// its state and the one action that moves it on, the privacy note, and the
// keys the iPad may press. Built again only when what it shows changed.
class PermissionsPage : public dirida_zurudidor_design::MacPageStack {
    Q_OBJECT
public:
    // What the page shows, as one comparable value.
    struct Shown {
        settings::PermissionRow access;
        settings::PermissionRow screenRecording;
        settings::AllowedKeysBlock keys;
        bool operator==(const Shown&) const = default;
    };

    // `actions` opens the how-to windows; `demo`, when set, stands for the live
    // Screen Recording state (the window gives none).
    PermissionsPage(std::shared_ptr<CompanionModel> model, SettingsActions actions,
                    std::optional<settings::ScreenRecordingRow> demo = std::nullopt, QWidget* parent = nullptr);
    ~PermissionsPage() override;

    const Shown& shown() const { return shown_; }
    static Shown read(const CompanionModel& model, const std::optional<settings::ScreenRecordingRow>& demo);

private:
    void refresh();
    void build();
    QWidget* permissionRow(const settings::PermissionRow& row);
    std::function<void()> perform(settings::PermissionRow::Action action) const;

    std::shared_ptr<CompanionModel> model_;
    SettingsActions actions_;
    std::optional<settings::ScreenRecordingRow> demo_;
    Shown shown_;
    std::uint64_t observer_ = 0;
};

}  // namespace dirida_zurudidor::settings_views
