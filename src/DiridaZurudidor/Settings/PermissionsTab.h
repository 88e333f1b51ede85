#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DiridaZurudidor/Settings/SettingsWindow.h"
#include "DiridaZurudidorCore/AllowedKeys.h"
#include "DiridaZurudidorCore/PermissionGuides.h"
#include "DuroroDavedCG/EventSinkFactory.h"

namespace dirida_zurudidor::settings {

using dirida_zurudidor_core::AllowedKeys;
using dirida_zurudidor_core::DisplayPanelState;
using dirida_zurudidor_core::KeyChord;
using dirida_zurudidor_core::KeyRequest;
using dirida_zurudidor_core::ScreenRecordingGuide;
using dirida_zurudidor_core::ScreenRecordingRow;

// One permission row of the Permissions page, as drawn.
struct PermissionRow {
    enum class Form : std::uint8_t {
        // Granted: "Allowed" and a button to where it is managed.
        allowed,
        // Not granted: the ask button and "Show me how".
        ask,
        // Screen Recording never asked and nothing waits for it: no button.
        notAsked,
    };
    enum class Action : std::uint8_t {
        none,
        requestAccess,
        requestScreenRecording,
        openAccessSettings,
        openScreenRecordingSettings
    };

    Form form = Form::notAsked;
    std::string title;
    // What the allowed control says beside its button: "Allowed", or what
    // the access given allows.
    std::string allowedText;
    std::optional<std::string> subtitle;
    // The accessibility hint only, never shown.
    std::optional<std::string> hint;
    Signal signal = Signal::paused;
    // The text of the button ("Allow", "Show how") or of the allowed control's
    // dropdown ("Show me how"); none without a button.
    std::optional<std::string> button;
    Action action = Action::none;
    bool showMeHow = false;
    // The grey text of the not-asked row.
    std::optional<std::string> note;

    bool operator==(const PermissionRow&) const = default;
};

struct PermissionsTab {
    PermissionsTab() = delete;

    // Input access needs the owner's rule or group; the screen needs nothing on X11. Both are
    // what Vesk XT needs, not both what the desktop asks about.
    static constexpr std::string_view caption = "What Vesk XT needs on this computer";
    static constexpr std::string_view allowedText = "Allowed";
    static constexpr std::string_view inputAccessTitle = "Input access";
    static constexpr std::string_view inputAccessOffTitle = "Input access is off";
    static constexpr std::string_view screenRecordingTitle = "Screen Recording";
    // Neither right is managed in a settings page here, so where an allowed row would
    // open one it opens the how-to window, under the same label as the ask row's link.
    static constexpr std::string_view showMeHowButton = "Show me how";
    static std::string_view footnote();

    // Input allowed through the X server only (XTest, /dev/uinput not writable): the pointer
    // moves and clicks, without pressure or tilt.
    static constexpr std::string_view pointerOnlyText = "Pointer only";
    static constexpr std::string_view pointerOnlySubtitle =
        "Input goes through the X server (XTest): the pointer moves and clicks, without pressure or tilt. "
        "For pressure and tilt, Vesk XT needs access to /dev/uinput: Show me how.";

    // The right to post input: granted (through route), or off with the longer advice once
    // the steps were shown.
    static PermissionRow accessibilityRow(
        bool granted, bool promptShown,
        duroro_daved_cg::PostingBackend route = duroro_daved_cg::PostingBackend::uinput);
    // demo, when set, is shown whatever the live permission.
    static ScreenRecordingRow chooseScreenRecording(const std::optional<ScreenRecordingRow>& demo,
                                                    const DisplayPanelState& panel,
                                                    const ScreenRecordingGuide& guide);
    static PermissionRow screenRecordingRow(const ScreenRecordingRow& row);
};

// A refused chord waiting for the user's answer.
struct KeyRequestRow {
    KeyChord chord;
    std::string title() const;
    std::string subtitle() const;
    static constexpr std::string_view allowButton = "Allow";
    static constexpr std::string_view notNowButton = "Not now";
    bool operator==(const KeyRequestRow&) const = default;
};

// The block "Keys the iPad may press" at the foot of the Permissions page.
struct AllowedKeysBlock {
    struct ChordRow {
        KeyChord chord;
        std::string name;
        // "Remove Ctrl+Shift+K", the minus button's label and the row's action.
        std::string removeLabel;
        bool operator==(const ChordRow&) const = default;
    };

    static constexpr std::string_view caption = "Keys the iPad may press";
    static constexpr std::string_view alwaysLabel = "Always";
    // "Ctrl+Z Undo, Ctrl+Shift+Z Redo", named as every chord is.
    static std::string alwaysText();
    // The chords an iPad can never press here, whatever the list holds: those the chord guard
    // refuses as they would reach the desktop, and those refused before they are posted, named
    // as chords are named here and grouped by what they would do. "Ctrl+Alt+F1 to F12" stands
    // for the twelve.
    struct Refused {
        std::string_view what;
        std::vector<std::string_view> chords;
        bool operator==(const Refused&) const = default;
    };
    static const std::vector<Refused>& neverAllowed();
    // "Pick a key … Never allowed: switching to a text console (Ctrl+Alt+F1 to F12), …".
    static std::string footnote();

    // "3 of 32": the stored chords, not the built-in ones.
    std::string note;
    std::optional<KeyRequestRow> request;
    std::vector<ChordRow> rows;

    static AllowedKeysBlock make(const AllowedKeys& allowed, const KeyRequest& requests);
    bool operator==(const AllowedKeysBlock&) const = default;
};

// The text of a chord wherever these views show one, written as this desktop writes
// chords ("Ctrl+Shift+K").
std::string chordText(const KeyChord& chord);
// "n of limit", the caption note of a count against its limit.
std::string countNote(std::size_t count, std::size_t limit);

}  // namespace dirida_zurudidor::settings
