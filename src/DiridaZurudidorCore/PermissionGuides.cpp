/*
 * Drives the permission guides, the timing of their how-to picture and the rows that report the
 * result. A guide is loaded from a fresh check plus a stored flag, request() moves it on and
 * returns effects for the owner to carry out, and save() writes the flag back.
 * DisplayPanelState::make() picks the panel from the mode and permission, and
 * ScreenRecordingRow::make() reuses that panel when it is about permission.
 */
#include "DiridaZurudidorCore/PermissionGuides.h"

#include <algorithm>
#include <cmath>

#include "DiridaZurudidorCore/CompanionCopy.h"

namespace dirida_zurudidor_core {

namespace {

// Asks: waiting from here on, and the prompt only the first time ever.
std::vector<GuideEffect> ask(GuideStage& stage, bool& promptShown) {
    stage = GuideStage::waiting;
    if (promptShown) {
        return {GuideEffect::openSettingsPage};
    }
    // Changes only the guide in memory; the owner has to call save() for the flag to last into the
    // next run.
    promptShown = true;
    return {GuideEffect::showSystemPrompt, GuideEffect::openSettingsPage};
}

}  // namespace

// The waiting stage is not stored: a guide that was waiting loads as off, with promptShown still
// true.
AccessibilityGuide AccessibilityGuide::load(bool granted, platform::preferences::Preferences& defaults) {
    return {granted ? Stage::allowed : Stage::off, defaults.boolean(promptShownKey).value_or(false)};
}

platform::preferences::PreferencesResult AccessibilityGuide::save(
    platform::preferences::Preferences& to) const {
    return to.setBoolean(promptShownKey, promptShown);
}

std::vector<GuideEffect> AccessibilityGuide::request() {
    if (stage == Stage::allowed) {
        return {Effect::openSettingsPage};
    }
    return ask(stage, promptShown);
}

// A failed check moves only allowed back to off. A waiting guide keeps waiting, so repeated checks
// do not cancel the request.
bool AccessibilityGuide::update(bool granted) {
    if (granted) {
        const bool fresh = stage != Stage::allowed;
        stage = Stage::allowed;
        return fresh;
    }
    if (stage == Stage::allowed) {
        stage = Stage::off;
    }
    return false;
}

AccessibilityHowToTimeline::Phase AccessibilityHowToTimeline::phase(double seconds) {
    if (!std::isfinite(seconds)) {
        return Rest{};
    }
    // Wraps any finite time into one loop; -0.5 gives -0.5 from fmod and becomes 3.5, the start of
    // Reset.
    double position = std::fmod(seconds, 4.0);
    if (position < 0) {
        position += 4.0;
    }
    if (position < 0.6) {
        return Rest{};
    }
    if (position < 1.5) {
        // Maps 0.6 to 1.5 s onto 0 to 1 before easing: at 1.05 s the share is 0.5 and easeOut
        // gives 0.875.
        return Approach{easeOut((position - 0.6) / 0.9)};
    }
    if (position < 1.7) {
        return Press{};
    }
    if (position < 1.9) {
        return Slide{easeOut((position - 1.7) / 0.2)};
    }
    if (position < 3.5) {
        return On{};
    }
    // The last half second is doubled to span 0 to 1, and unlike the other moves it is linear.
    return Reset{std::clamp((position - 3.5) * 2, 0.0, 1.0)};
}

double AccessibilityHowToTimeline::easeOut(double progress) {
    // NaN fails the comparison and so counts as 0.
    const double p = progress > 0 ? std::min(progress, 1.0) : 0.0;
    const double rest = 1 - p;
    return 1 - rest * rest * rest;
}

double AccessibilityHowToTimeline::switchPosition(const Phase& phase) {
    if (const auto* slide = std::get_if<Slide>(&phase)) {
        return std::clamp(slide->progress, 0.0, 1.0);
    }
    if (const auto* reset = std::get_if<Reset>(&phase)) {
        // Reset runs backwards: progress 0.25 puts the switch at 0.75.
        return 1 - std::clamp(reset->progress, 0.0, 1.0);
    }
    // Rest, Approach and Press all show the switch off; it starts to move only with Slide.
    return std::holds_alternative<On>(phase) ? 1.0 : 0.0;
}

// The stored flag matters beyond the prompt here: without a grant it decides between denied and
// notAsked in permission().
ScreenRecordingGuide ScreenRecordingGuide::load(bool granted, platform::preferences::Preferences& defaults) {
    return {granted ? Stage::allowed : Stage::off, defaults.boolean(promptShownKey).value_or(false)};
}

platform::preferences::PreferencesResult ScreenRecordingGuide::save(
    platform::preferences::Preferences& to) const {
    return to.setBoolean(promptShownKey, promptShown);
}

std::vector<GuideEffect> ScreenRecordingGuide::request() {
    if (stage == Stage::allowed) {
        return {};
    }
    return ask(stage, promptShown);
}

ScreenRecordingGuide::Permission ScreenRecordingGuide::permission() const {
    if (stage == Stage::allowed) {
        return Permission::granted;
    }
    // ask() sets the flag at once, so the answer is denied from the moment of the request until
    // the stage becomes allowed.
    return promptShown ? Permission::denied : Permission::notAsked;
}

std::string_view DisplayPanelState::actionTitle(Action action) {
    switch (action) {
        case Action::none:
            return "";
        case Action::requestPermission:
            return PermissionCopy::allowButton;
        case Action::openSettings:
            return PermissionCopy::openSettingsButton;
        case Action::stop:
            return "Stop";
        case Action::resume:
            return "Resume";
    }
    // Reached only by a value outside the enumeration.
    return "";
}

// The order of the checks sets the priority: a running mode hides questions of permission, and so
// does a pause by the owner. The permission is looked at only when the mode was asked for while
// off.
DisplayPanelState DisplayPanelState::make(bool active, bool streaming, Permission permission,
                                          bool askedWhileOff, bool pausedByOwner, bool extending) {
    if (active && streaming) {
        return {true,
                extending ? "Extending this computer onto the iPad" : "Showing this computer on the iPad",
                std::nullopt,
                Action::stop,
                true,
                false};
    }
    if (active) {
        return {true, "Starting Display mode…", std::nullopt, Action::stop, false, false};
    }
    if (pausedByOwner) {
        return {true, "Display mode is stopped", std::nullopt, Action::resume, false, false};
    }
    if (askedWhileOff && permission == Permission::notAsked) {
        return {true,
                std::string(PermissionCopy::displayModeNeedsTitle),
                std::string(PermissionCopy::displayModeRequest),
                Action::requestPermission,
                false,
                true};
    }
    if (askedWhileOff && permission == Permission::denied) {
        return ScreenRecordingRow::offState();
    }
    // The default state is not visible. It covers a mode nobody asked for and one whose permission
    // is already granted.
    return {};
}

DisplayPanelState ScreenRecordingRow::offState() {
    return {true,
            std::string(PermissionCopy::screenRecordingOffTitle),
            std::string(PermissionCopy::screenRecordingOff),
            DisplayPanelState::Action::openSettings,
            false,
            true};
}

ScreenRecordingRow ScreenRecordingRow::make(const DisplayPanelState& panel,
                                            DisplayPanelState::Permission permission) {
    // make() and offState() set stacked only on the two permission panels, so a streaming,
    // starting or stopped panel falls through to the plain permission below.
    if (panel.visible && panel.stacked) {
        return {Attention{panel}};
    }
    switch (permission) {
        case DisplayPanelState::Permission::granted:
            return {Allowed{}};
        case DisplayPanelState::Permission::notAsked:
            return {NotAsked{}};
        case DisplayPanelState::Permission::denied:
            break;
    }
    return {Attention{offState()}};
}

}  // namespace dirida_zurudidor_core
