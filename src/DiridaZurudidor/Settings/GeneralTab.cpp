/*
 * Works out what the General and About pages show. The reported login status becomes a state, the
 * state becomes a row, and the row decides what a tap asks for. Nothing here registers anything or
 * keeps state, so the caller must act on the tap and build a new row from the new status.
 */
#include "DiridaZurudidor/Settings/GeneralTab.h"

#include "DiridaZurudidorCore/ThisBuild.h"

namespace dirida_zurudidor::settings {

LaunchAtLogin LaunchAtLogin::fromStatus(LoginItemStatus status) {
    switch (status) {
        case LoginItemStatus::enabled:
            return {On{}};
        case LoginItemStatus::requiresApproval:
            return {NeedsApproval{}};
        case LoginItemStatus::notFound:
            return {Unavailable{std::string(notFoundReason)}};
        case LoginItemStatus::notRegistered:
            break;
    }
    // Not registered, or a value outside the enum, counts as off, which leaves the user a working
    // switch.
    return {Off{}};
}

LoginRow LoginRow::make(const LaunchAtLogin& login) {
    if (std::holds_alternative<LaunchAtLogin::On>(login.state)) {
        return {Form::toggle, true, std::nullopt, std::nullopt};
    }
    if (const auto* unavailable = std::get_if<LaunchAtLogin::Unavailable>(&login.state)) {
        return {Form::disabledToggle, false, unavailable->reason, std::nullopt};
    }
    if (std::holds_alternative<LaunchAtLogin::NeedsApproval>(login.state)) {
        return {Form::approval, false, std::string(approvalSubtitle), Signal::waiting};
    }
    return {Form::toggle, false, std::nullopt, std::nullopt};
}

// Returns the opposite of the shown value and leaves isOn as it was: an off switch gives true. The
// disabled and approval forms give none, so a tap there must not be read as false.
std::optional<bool> LoginRow::tap() const {
    if (form != Form::toggle) {
        return std::nullopt;
    }
    return !isOn;
}

std::array<GeneralTab::StyleOption, 2> GeneralTab::styleOptions() {
    return {StyleOption{MenuGlass::liquid, dirida_zurudidor_core::title(MenuGlass::liquid)},
            StyleOption{MenuGlass::solid, dirida_zurudidor_core::title(MenuGlass::solid)}};
}

std::string AboutTab::versionLine(const std::optional<BuildInfo>& build) {
    if (!build) {
        return "Development build";
    }
    return build->marketingVersion + " (" + build->buildNumber + ")";
}

std::optional<BuildInfo> AboutTab::thisBuild() {
    return dirida_zurudidor_core::thisBuild();
}

std::string AboutTab::footnote() {
    return std::string(description) + "\n" + std::string(credits);
}

}  // namespace dirida_zurudidor::settings
