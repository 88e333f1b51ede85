#include "DiridaZurudidor/Panel/PermissionGuide.h"

#include <algorithm>

#include "DiridaZurudidorCore/CompanionCopy.h"

namespace dirida_zurudidor::panel {

using core::PermissionCopy;
using Timeline = core::AccessibilityHowToTimeline;

namespace {

template <std::size_t N>
std::vector<std::string> texts(const std::array<std::string_view, N>& from) {
    return {from.begin(), from.end()};
}

}  // namespace

GuideCard GuideCard::input(bool allowed, std::optional<double> frozenAt) {
    return {"Input access",
            std::string(PermissionCopy::accessibilityPath),
            texts(PermissionCopy::accessibilitySteps),
            std::string(PermissionCopy::allowButton),
            allowed,
            frozenAt,
            Picture::settingsPane};
}

GuideCard GuideCard::screenRecording(bool allowed, std::optional<double> frozenAt) {
    return {std::string(PermissionCopy::screenRecordingPane),
            std::string(PermissionCopy::screenRecordingPath),
            texts(PermissionCopy::screenRecordingSteps),
            std::string(PermissionCopy::allowButton),
            allowed,
            frozenAt,
            Picture::showingScreen};
}

std::optional<double> GuideCard::pictureFrozenAt() const {
    return allowed ? std::optional(allowedPictureTime) : frozenAt;
}

std::optional<std::string> GuideCard::buttonHint() const {
    if (allowed) {
        return std::nullopt;
    }
    return "Opens " + place;
}

std::string GuideCard::stepNumber(std::size_t index) { return std::to_string(index + 1) + "."; }

std::string inputAccessNote(InputRoute route, const std::optional<std::string>& uinputGroup) {
    std::string joinGroup;
    if (uinputGroup && !uinputGroup->empty() && *uinputGroup != "root") {
        joinGroup = " Or join the group " + *uinputGroup + " that owns /dev/uinput (sudo usermod -aG " +
                    *uinputGroup + " $USER) and log in again.";
    }
    switch (route) {
        case InputRoute::uinput:
            return "Vesk XT writes to /dev/uinput: your apps get a pen tablet with pressure and tilt.";
        case InputRoute::xtest:
            return "Drawing works through the X server (XTest) for now: the pointer moves and clicks, "
                   "without "
                   "pressure or tilt. For pressure, give Vesk XT access to /dev/uinput with the steps "
                   "above." +
                   joinGroup;
        case InputRoute::none:
            break;
    }
    return "Vesk XT can't post input yet: /dev/uinput is not writable and no X server offers XTest. Follow "
           "the "
           "steps above." +
           joinGroup;
}

std::string screenAccessNote(bool x11) {
    if (x11) {
        return "On X11 nothing needs turning on: Vesk XT reads the screen itself, and only in Display mode.";
    }
    return std::string(PermissionCopy::screenRecordingTurnOn);
}

HowToWindow HowToWindow::make(Permission permission, bool allowed) {
    HowToWindow window;
    window.statusText = allowed ? GuideCard::allowedText : offText;
    window.statusOn = allowed;
    window.tileLifted = !allowed;
    window.donePrimary = allowed;
    if (permission == Permission::input) {
        window.title = PermissionCopy::accessibilityTitle;
        window.footNote = std::string(allowed ? PermissionCopy::accessibilityPurpose
                                              : PermissionCopy::accessibilityMissing) +
                          " " + std::string(PermissionCopy::privacyNote);
    } else {
        window.title = PermissionCopy::screenRecordingTitle;
        window.footNote = PermissionCopy::screenRecordingPrivacy;
    }
    return window;
}

Timeline::Phase HowToPicture::phase(std::optional<double> frozenAt, bool reduceMotion, double elapsed) {
    if (frozenAt) {
        return Timeline::phase(*frozenAt);
    }
    return Timeline::phase(reduceMotion ? GuideCard::allowedPictureTime : elapsed);
}

std::string HowToPicture::accessibilityLabel(std::string_view place) {
    return "Picture: in " + std::string(place) + ", the switch next to Vesk XT turns on";
}

SettingsPicture::Pointer SettingsPicture::pointer(const Timeline::Phase& phase) {
    // The tip travels from the list's lower edge to the application row's switch.
    constexpr double startX = 125.5;
    constexpr double startY = 142.5;
    constexpr double switchX = 216.5;
    constexpr double switchY = 97.5;
    if (std::holds_alternative<Timeline::Rest>(phase)) {
        return {startX, startY, 1, 1};
    }
    if (const auto* approach = std::get_if<Timeline::Approach>(&phase)) {
        return {startX + 91 * approach->progress, startY - 45 * approach->progress, 1, 1};
    }
    if (std::holds_alternative<Timeline::Press>(phase)) {
        return {switchX, switchY, 0.88, 1};
    }
    if (const auto* reset = std::get_if<Timeline::Reset>(&phase)) {
        return {switchX, switchY, 1, 1 - reset->progress};
    }
    return {switchX, switchY, 1, 1};
}

double SettingsPicture::knobX(double on) { return 1 + 11 * std::clamp(on, 0.0, 1.0); }

std::array<ScreenPoint, 7> SettingsPicture::arrow(const ScreenRect& rect) {
    constexpr std::array<ScreenPoint, 7> design{
        {{0, 0}, {0, 14.5}, {3.4, 11.3}, {5.8, 16.6}, {8.0, 15.6}, {5.7, 10.5}, {10.4, 10.5}}};
    std::array<ScreenPoint, 7> points{};
    for (std::size_t i = 0; i < design.size(); ++i) {
        points[i] = {rect.x + design[i].x * rect.width / pointerWidth,
                     rect.y + design[i].y * rect.height / pointerHeight};
    }
    return points;
}

SettingsPicture::Palette SettingsPicture::palette(bool dark) {
    if (dark) {
        return {{242, 242, 245, 1}, {35, 35, 37, 1},     {46, 46, 49, 1},      {10, 132, 255, 1},
                {72, 72, 76, 1},    {255, 255, 255, 0.16}, {255, 255, 255, 0.08}, {255, 255, 255, 0.10}};
    }
    return {{29, 29, 31, 1},   {236, 236, 238, 1}, {255, 255, 255, 1}, {0, 122, 255, 1},
            {220, 220, 224, 1}, {0, 0, 0, 0.12},    {0, 0, 0, 0.07},    {0, 0, 0, 0.10}};
}

}  // namespace dirida_zurudidor::panel
