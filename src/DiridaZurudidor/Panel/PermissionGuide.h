#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DiridaZurudidor/Panel/PanelWindow.h"
#include "DiridaZurudidorCore/PermissionGuides.h"
#include "DuroroDavedCG/EventSinkFactory.h"

namespace dirida_zurudidor::panel {

// How the receiver posts input right now: uinput (a pen tablet with pressure
// and tilt), XTest (the pointer moves and clicks, no pressure or tilt) or none.
using InputRoute = duroro_daved_cg::PostingBackend;

// The permission guide card: the how-to picture, the button that asks (or
// "Allowed"), and the numbered steps.
struct GuideCard {
    static constexpr std::string_view allowedText = "Allowed";
    // The still picture of an allowed permission: the switch on.
    static constexpr double allowedPictureTime = 2.6;
    // What the picture beside the steps shows: the terminal in which the udev rule is applied,
    // or, where nothing needs turning on, the iPad showing this computer's screen.
    enum class Picture : std::uint8_t { terminal, showingScreen };
    static constexpr std::string_view showingPictureLabel =
        "Picture: in Display mode, your iPad shows this computer's screen";

    std::string pane;
    std::string place;
    std::vector<std::string> steps;
    std::string actionTitle;
    bool allowed = false;
    std::optional<double> frozenAt;
    Picture picture = Picture::terminal;
    // Whether what the picture ends on is so: for input, that Vesk XT can write /dev/uinput.
    // Input allowed through XTest leaves /dev/uinput closed, so its picture does not hold
    // the access-on still: it goes on showing the steps that open /dev/uinput.
    bool pictureAccessHad = false;

    // Input access: /dev/uinput by a udev rule (the steps), by a group, or XTest. route:
    // how input is posted now.
    static GuideCard input(bool allowed, std::optional<double> frozenAt, InputRoute route);
    // Screen Recording: X11 lets Vesk XT read the screen, so the picture shows what it is
    // for instead of a switch.
    static GuideCard screenRecording(bool allowed, std::optional<double> frozenAt);

    // The still the picture holds: the access-on still while allowed and the access is had,
    // else the time given (none plays the loop).
    std::optional<double> pictureFrozenAt() const;
    // "Opens " + place; only while the button shows (not allowed).
    std::optional<std::string> buttonHint() const;
    // "1.", "2.", ...
    static std::string stepNumber(std::size_t index);
    double stepsOpacity() const { return allowed ? 0.45 : 1.0; }

    bool operator==(const GuideCard&) const = default;
};

// What a Linux user is told about input access beside the steps. uinputGroup:
// the group owning /dev/uinput when it is not root (joining it is the other way in).
std::string inputAccessNote(InputRoute route, const std::optional<std::string>& uinputGroup);
// What the screen-sharing guide says; on X11 nothing needs turning on.
std::string screenAccessNote(bool x11);

// The two how-to windows: header, tile, foot note and Done.
struct HowToWindow {
    enum class Permission : std::uint8_t { input, screenRecording };
    static constexpr std::string_view doneTitle = "Done";
    static constexpr std::string_view offText = "Off";
    static constexpr double width = 500;

    std::string title;
    std::string statusText;
    bool statusOn = false;
    // The tile is lifted while the permission is not allowed.
    bool tileLifted = true;
    std::string footNote;
    // Done is the primary button once allowed; Escape presses it.
    bool donePrimary = false;

    static HowToWindow make(Permission permission, bool allowed);
};

// The animated picture beside each guide: which moment of the 4 s loop it draws.
struct HowToPicture {
    // frozenAt wins, then reduce motion (the switch-on still), else the time
    // since the picture first showed.
    static core::AccessibilityHowToTimeline::Phase phase(std::optional<double> frozenAt, bool reduceMotion,
                                                          double elapsed);
    static bool dark(std::optional<bool> forced, bool systemDark) { return forced.value_or(systemDark); }
};

// The input how-to picture: a terminal in which the udev rule is saved and applied, and
// under it what that gives, Vesk XT's access to /dev/uinput turning on. Nothing here is a
// switch to click: on Linux the access comes from the rule (or a group), so the picture
// shows the commands of the steps beside it.
struct InputPicture {
    // The terminal's lines in the order they are typed; a path too long for a line goes on
    // under its folder, as a terminal wraps it.
    static constexpr std::array<std::string_view, 4> lines{
        "$ sudoedit /etc/udev/rules.d/", "    60-vesk-xt-uinput.rules",
        "$ sudo udevadm control --reload-rules", "$ sudo udevadm trigger"};
    static constexpr std::string_view device = "/dev/uinput";
    static constexpr std::string_view accessOff = "No access";
    static constexpr std::string_view accessOn = "Vesk XT can write";
    static constexpr std::string_view accessibilityLabel =
        "Picture: in a terminal, the udev rule for /dev/uinput is saved and applied, and Vesk XT gets "
        "access to /dev/uinput";

    // How much of the lines is typed, 0 ... 1: nothing at rest, typed while the loop
    // approaches, all of it from then on.
    static double typed(const core::AccessibilityHowToTimeline::Phase& phase);
    // The terminal's text fades as the loop starts again.
    static double textOpacity(const core::AccessibilityHowToTimeline::Phase& phase);
    // How far the access has turned on, 0 ... 1 (the same moments as the loop's switch).
    static double access(const core::AccessibilityHowToTimeline::Phase& phase);
    // The lines as far as `typed` goes: whole lines, then part of the next.
    static std::vector<std::string> typedLines(double typed);
};

// The sizes and colours the guides' pictures share: both take the same room, and the input
// picture's access row takes the light or dark colours of the desktop's look.
struct SettingsPicture {
    static constexpr double width = 244;

    // sRGB 0-255 and an alpha fraction.
    struct Colour {
        int red = 0;
        int green = 0;
        int blue = 0;
        double alpha = 1;
        bool operator==(const Colour&) const = default;
    };
    struct Palette {
        Colour ink;
        Colour window;
        Colour list;
        Colour accent;
        Colour trackOff;
        Colour placeholder;
        Colour hairline;
        Colour outline;
        bool operator==(const Palette&) const = default;
    };

    static double height(bool showsAddRemove) { return showsAddRemove ? 163 : 140; }
    static Palette palette(bool dark);
};

}  // namespace dirida_zurudidor::panel
