#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Base/EnumCases.h"
#include "Platform/Preferences/Preferences.h"

namespace dirida_zurudidor_core {

// What a guide asks its owner to do, in order. On this system there is no
// system prompt: showSystemPrompt means "check the access again now", and
// openSettingsPage means "show the guide's steps".
enum class GuideEffect : std::uint8_t { showSystemPrompt, openSettingsPage };
// off: not granted and not asked in this run; waiting: asked; allowed: granted.
enum class GuideStage : std::uint8_t { off, waiting, allowed };

// The small state machine that asks for the right to post input.
struct AccessibilityGuide {
    using Stage = GuideStage;
    using Effect = GuideEffect;
    static constexpr std::string_view promptShownKey = "accessibility.prompt.shown.v1";

    Stage stage = Stage::off;
    // The steps were shown once (kept across runs).
    bool promptShown = false;

    static AccessibilityGuide load(bool granted, platform::preferences::Preferences& defaults);
    platform::preferences::PreferencesResult save(platform::preferences::Preferences& to) const;
    // Even when allowed the steps are shown, so the user can take the access back.
    std::vector<Effect> request();
    // Follows a fresh check; true when the access has just been granted.
    bool update(bool granted);

    bool operator==(const AccessibilityGuide&) const = default;
};

// Where the access is switched on. Linux desktops have no settings page for
// /dev/uinput, so there is no address: the guide shows its steps instead.
struct AccessibilitySettingsLink {
    AccessibilitySettingsLink() = delete;
    static std::optional<std::string> url() { return std::nullopt; }
};

// The looping how-to picture (4 s per loop).
struct AccessibilityHowToTimeline {
    AccessibilityHowToTimeline() = delete;

    struct Approach {
        double progress = 0;
        bool operator==(const Approach&) const = default;
    };
    struct Slide {
        double progress = 0;
        bool operator==(const Slide&) const = default;
    };
    struct Reset {
        double progress = 0;
        bool operator==(const Reset&) const = default;
    };
    struct Rest {
        bool operator==(const Rest&) const = default;
    };
    struct Press {
        bool operator==(const Press&) const = default;
    };
    struct On {
        bool operator==(const On&) const = default;
    };
    using Phase = std::variant<Approach, Slide, Reset, Rest, Press, On>;

    static Phase phase(double seconds);
    // 1 − (1 − p)³ with p clamped to [0, 1].
    static double easeOut(double progress);
    // 0 off ... 1 on.
    static double switchPosition(const Phase& phase);
};

// The Screen Recording guide: as the input-access guide, but once allowed a
// request does nothing.
struct ScreenRecordingGuide {
    using Stage = GuideStage;
    using Effect = GuideEffect;
    static constexpr std::string_view promptShownKey = "display.screenRecordingRequested.v1";

    Stage stage = Stage::off;
    bool promptShown = false;

    static ScreenRecordingGuide load(bool granted, platform::preferences::Preferences& defaults);
    platform::preferences::PreferencesResult save(platform::preferences::Preferences& to) const;
    std::vector<Effect> request();

    enum class Permission : std::uint8_t { granted, notAsked, denied };
    Permission permission() const;

    bool operator==(const ScreenRecordingGuide&) const = default;
};

// The Display-mode row of the menu panel.
struct DisplayPanelState {
    enum class Action : std::uint8_t { none, requestPermission, openSettings, stop, resume };
    using Permission = ScreenRecordingGuide::Permission;

    bool visible = false;
    std::string title;
    std::optional<std::string> subtitle;
    Action action = Action::none;
    bool live = false;
    bool stacked = false;

    // "", "Allow", "Show how", "Stop", "Resume".
    static std::string_view actionTitle(Action action);

    static DisplayPanelState make(bool active, bool streaming, Permission permission, bool askedWhileOff,
                                  bool pausedByOwner, bool extending);

    bool operator==(const DisplayPanelState&) const = default;
};

// The Screen Recording row of the settings window.
struct ScreenRecordingRow {
    struct Attention {
        DisplayPanelState panel;
        bool operator==(const Attention&) const = default;
    };
    struct NotAsked {
        bool operator==(const NotAsked&) const = default;
    };
    struct Allowed {
        bool operator==(const Allowed&) const = default;
    };
    std::variant<Attention, NotAsked, Allowed> value;

    static constexpr std::string_view notAskedText = "Not asked yet · only for Display mode";
    static DisplayPanelState offState();
    static ScreenRecordingRow make(const DisplayPanelState& panel, DisplayPanelState::Permission permission);

    bool operator==(const ScreenRecordingRow&) const = default;
};

}  // namespace dirida_zurudidor_core

template <>
struct base::EnumCases<dirida_zurudidor_core::GuideEffect> {
    using E = dirida_zurudidor_core::GuideEffect;
    static constexpr std::array all{E::showSystemPrompt, E::openSettingsPage};
};
template <>
struct base::EnumCases<dirida_zurudidor_core::DisplayPanelState::Action> {
    using A = dirida_zurudidor_core::DisplayPanelState::Action;
    static constexpr std::array all{A::none, A::requestPermission, A::openSettings, A::stop, A::resume};
};
