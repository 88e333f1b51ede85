/*
 * Builds the text, state and picture values behind the permission guides; nothing here draws or
 * keeps state between calls, so each result depends on the arguments and on constants. A card or
 * window is made from whether the permission is allowed, and the card then says whether its
 * picture holds a still. That still or the elapsed time is turned into a timeline phase, and the
 * phase into the typed share, text opacity and access position of the terminal picture. The typed
 * share finally selects the characters to show.
 */
#include "DiridaZurudidor/Panel/PermissionGuide.h"

#include <algorithm>
#include <cmath>

#include "DiridaZurudidorCore/CompanionCopy.h"

namespace dirida_zurudidor::panel {

using core::PermissionCopy;
using Timeline = core::AccessibilityHowToTimeline;

namespace {

// Copies the views into strings the card owns. The iterator pair picks the vector's range
// constructor, which may use the explicit conversion from string_view to string.
template <std::size_t N>
std::vector<std::string> texts(const std::array<std::string_view, N>& from) {
    return {from.begin(), from.end()};
}

}  // namespace

GuideCard GuideCard::input(bool allowed, std::optional<double> frozenAt, InputRoute route) {
    // The values are matched to GuideCard's fields by position, so reordering the fields there
    // changes what these mean.
    return {"Input access",
            std::string(PermissionCopy::accessibilityPath),
            texts(PermissionCopy::accessibilitySteps),
            std::string(PermissionCopy::allowButton),
            allowed,
            frozenAt,
            Picture::terminal,
            route == InputRoute::uinput};
}

GuideCard GuideCard::screenRecording(bool allowed, std::optional<double> frozenAt) {
    // The last value repeats `allowed`: here being allowed is enough to hold the still, while
    // input also needs the uinput route.
    return {std::string(PermissionCopy::screenRecordingPane),
            std::string(PermissionCopy::screenRecordingPath),
            texts(PermissionCopy::screenRecordingSteps),
            std::string(PermissionCopy::allowButton),
            allowed,
            frozenAt,
            Picture::showingScreen,
            allowed};
}

std::optional<double> GuideCard::pictureFrozenAt() const {
    // Input allowed through XTest falls to `frozenAt`; when that is none the loop keeps playing.
    return allowed && pictureAccessHad ? std::optional(allowedPictureTime) : frozenAt;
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
    // For no group, an empty name or root the sentence stays empty, so the notes below can append
    // it unconditionally; its leading space separates it from the text before.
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
    // Reduced motion ignores `elapsed` and holds 2.6, the same moment an allowed card freezes at.
    return Timeline::phase(reduceMotion ? GuideCard::allowedPictureTime : elapsed);
}

double InputPicture::typed(const Timeline::Phase& phase) {
    if (std::holds_alternative<Timeline::Rest>(phase)) {
        return 0;
    }
    if (const auto* approach = std::get_if<Timeline::Approach>(&phase)) {
        return std::clamp(approach->progress, 0.0, 1.0);
    }
    // Reset counts as fully typed too: the text leaves by fading in textOpacity, not by being
    // untyped.
    return 1;
}

double InputPicture::textOpacity(const Timeline::Phase& phase) {
    if (const auto* reset = std::get_if<Timeline::Reset>(&phase)) {
        return 1 - std::clamp(reset->progress, 0.0, 1.0);
    }
    return 1;
}

double InputPicture::access(const Timeline::Phase& phase) {
    return Timeline::switchPosition(phase);
}

std::vector<std::string> InputPicture::typedLines(double typed) {
    std::size_t total = 0;
    for (const auto line : lines) {
        total += line.size();
    }
    // NaN would pass through clamp and has no usable lround result, so any non-finite share,
    // infinity included, types nothing.
    const double share = std::isfinite(typed) ? std::clamp(typed, 0.0, 1.0) : 0.0;
    auto left = static_cast<std::size_t>(std::lround(share * static_cast<double>(total)));
    std::vector<std::string> shown;
    for (const auto line : lines) {
        // Stopping here keeps untouched lines out of the result instead of adding empty strings
        // for them.
        if (left == 0) {
            break;
        }
        const std::size_t take = std::min(left, line.size());
        shown.emplace_back(line.substr(0, take));
        left -= take;
    }
    return shown;
}

SettingsPicture::Palette SettingsPicture::palette(bool dark) {
    if (dark) {
        // Colours follow Palette's field order: ink, window, list, accent, trackOff, placeholder,
        // hairline, outline. Both looks must keep it.
        return {{242, 242, 245, 1}, {35, 35, 37, 1},       {46, 46, 49, 1},       {10, 132, 255, 1},
                {72, 72, 76, 1},    {255, 255, 255, 0.16}, {255, 255, 255, 0.08}, {255, 255, 255, 0.10}};
    }
    return {{29, 29, 31, 1},    {236, 236, 238, 1}, {255, 255, 255, 1}, {0, 122, 255, 1},
            {220, 220, 224, 1}, {0, 0, 0, 0.12},    {0, 0, 0, 0.07},    {0, 0, 0, 0.10}};
}

}  // namespace dirida_zurudidor::panel
