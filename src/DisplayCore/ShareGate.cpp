/*
 * Moves a share through permission, start and stop as plain state changes. share() either records
 * the name or returns the step the owner has to take, and the outcome of that step comes back
 * through requestFinished() or permissionChanged(). A name passed without permission is not kept,
 * so share() must be called again once the grant is there.
 */
#include "DisplayCore/ShareGate.h"

namespace display_core {

std::string ShareGate::statusText() const {
    if (permission_.is<Permission::NotGranted>()) {
        return "Screen Recording permission is needed. Turn on Vesk XT in System Settings \u203a Privacy & "
               "Security "
               "\u203a Screen Recording, then choose Share.";
    }
    if (lastStopReason_) {
        return "Stopped: " + *lastStopReason_;
    }
    return "Not sharing";
}

ShareGate::Effect ShareGate::share(std::string name) {
    if (permission_.is<Permission::Granted>()) {
        sharing_ = std::move(name);
        lastStopReason_.reset();
        return Effect::none;
    }
    if (const auto* notGranted = std::get_if<Permission::NotGranted>(&permission_.value);
        notGranted && notGranted->requested) {
        return Effect::openSystemSettings;
    }
    return Effect::requestPermission;
}

// Clears the reason as well, so a stop the user asked for leaves no "Stopped: ..." text, unlike
// stopped().
void ShareGate::stop() {
    sharing_.reset();
    lastStopReason_.reset();
}

void ShareGate::stopped(std::string reason) {
    sharing_.reset();
    lastStopReason_ = std::move(reason);
}

// A repeated false leaves NotGranted untouched, so a requested flag already set survives. Losing a
// grant sets requested to true, which makes the next share() answer openSystemSettings.
void ShareGate::permissionChanged(bool granted) {
    if (granted) {
        permission_ = Permission::granted();
    } else if (permission_.is<Permission::Unknown>()) {
        permission_ = Permission::notGranted(false);
    } else if (permission_.is<Permission::Granted>()) {
        permission_ = Permission::notGranted(true);
        sharing_.reset();
        lastStopReason_ = std::string(permissionTurnedOff);
    }
}

void ShareGate::requestFinished(bool granted) {
    permission_ = granted ? Permission::granted() : Permission::notGranted(true);
}

}  // namespace display_core
