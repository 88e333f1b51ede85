#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Base/EnumCases.h"
#include "MorvitReceiver/ReceiverStatus.h"

namespace dirida_zurudidor_core {

// Why no iPad can reach this computer by a route that is on, with what to do
// about it on Linux; the windows show it and the log says it once.
struct ConnectProblem {
    enum class Kind : std::uint8_t {
        // No receiver runs (most often: no way to post input here), so no route listens.
        notStarted,
        // The key store waits for the owner: no iPad can prove this computer.
        keyNeedsOK,
        // The pairing key or the list of trusted iPads was read and cannot be used (a
        // damaged list, say): no code can be shown, and while no list is in force no
        // iPad can be proved.
        pairingUnavailable,
        // usbmuxd cannot be reached: the cable route waits for it.
        cableServiceMissing,
        // The listener runs but Avahi does not advertise it: iPads cannot find it.
        wifiNotAdvertised,
    };
    Kind kind = Kind::keyNeedsOK;
    // A short line for the panel and the welcome window.
    std::string summary;
    // The whole sentence with the commands to run, for the log and the route rows.
    std::string text;

    // The problems in the status, in the order the owner should fix them.
    static std::vector<ConnectProblem> of(const morvit_receiver::ReceiverStatus& status);
    // No receiver could be made: every route is stopped.
    static std::optional<ConnectProblem> ofStart(const morvit_receiver::ReceiverStatus& status);
    // The problem that stops the cable or the Wi-Fi route, if any.
    static std::optional<ConnectProblem> ofCable(const morvit_receiver::ReceiverStatus& status);
    static std::optional<ConnectProblem> ofWifi(const morvit_receiver::ReceiverStatus& status);
    // The problem with the pairing key or the list of trusted iPads, if any: the key held
    // back for the owner, else a key or list that cannot be used.
    static std::optional<ConnectProblem> ofKeys(const morvit_receiver::ReceiverStatus& status);
    // A key or list that was read and cannot be used (trustProblem, while no key is held
    // back for the owner): what it is, and how to mend it.
    static std::optional<ConnectProblem> ofUnusableKeys(const morvit_receiver::ReceiverStatus& status);
    // Whether the list of trusted iPads was read and found damaged.
    static bool listDamaged(const morvit_receiver::ReceiverStatus& status);
    // Whether the keys stop every route: held back, or unusable with no list in force, so
    // that no iPad can prove this computer or be proved by it over the cable or Wi-Fi.
    static bool keysStopRoutes(const morvit_receiver::ReceiverStatus& status);
    // The welcome window's waiting line: the first problem's summary, else
    // "Waiting for your iPad".
    static std::string waitingLine(const morvit_receiver::ReceiverStatus& status);

    bool operator==(const ConnectProblem&) const = default;
};

// The routes of a start that has not let them listen yet (ReceiverStatus::startWait), as
// every window says it: starting, or waiting for the keyring, never "Off" while their
// switches are on.
struct StartingRoutes {
    using Wait = morvit_receiver::ReceiverStatus::StartWait;

    Wait wait = Wait::firstReport;
    // The routes that wait, in the order the windows list them: "USB and Wi-Fi", "USB", "Wi-Fi".
    std::string routes;

    // Only while a route that is on waits, and a receiver was made.
    static std::optional<StartingRoutes> of(const morvit_receiver::ReceiverStatus& status);
    // The short form: the welcome window's line, a waiting route's value and the pairing
    // row's title ("Starting…", "Waiting for your keyring").
    std::string_view summary() const;
    // The status detail: "Starting USB and Wi-Fi", "Waiting for your keyring to start Wi-Fi".
    std::string detail() const;
    // The iPad page's pairing row while Wi-Fi waits.
    std::string pairingText() const;

    bool operator==(const StartingRoutes&) const = default;
};

// The lines the menu panel and the settings window show about the iPad, made
// from the receiver's status, the right to post input and the pause flag.
struct CompanionStatus {
    // The colour class of a line.
    enum class Tone : std::uint8_t { live, waiting, paused, attention };
    // The four states of the status dot.
    enum class Signal : std::uint8_t { on, waiting, paused, failed };

    std::string headline;
    Tone tone = Tone::waiting;
    std::string device;
    std::string detail;
    std::string pressure;
    // A tone of its own for the device line; only with "Needs access".
    std::optional<Tone> deviceTone;

    // postingAllowed: this computer lets the program post input (a writable
    // /dev/uinput, else XTest on X11).
    static CompanionStatus make(const morvit_receiver::ReceiverStatus& status, bool postingAllowed,
                                bool paused);

    // The trusted list is known to hold no iPad paired here: it was read, and is neither
    // held back by the key store nor damaged. Before that nobody knows.
    static bool nonePaired(const morvit_receiver::ReceiverStatus& status);
    // What every window calls the iPad while none is connected: "No iPad yet" only while
    // nonePaired, else "No iPad connected", which says nothing of the list.
    static std::string noIPadText(const morvit_receiver::ReceiverStatus& status);

    Tone effectiveDeviceTone() const { return deviceTone.value_or(tone); }

    static std::optional<std::string> updateNeededText(const morvit_receiver::ReceiverStatus& status);
    static std::string stuckDeviceText(bool button, const std::string& keys);
    static std::string stuckDetailText(bool button, const std::string& keys);
    static std::string mappingSummary(const std::optional<morvit_receiver::ReceiverStatus::Mapping>& mapping);
    // "1.5×", "2×", "0.75×".
    static std::string speedText(double gain);
    // (fraction, offset) of a speed slider for a gain.
    static std::pair<double, double> speedFraction(double gain);

    bool operator==(const CompanionStatus&) const = default;
};

// The texts the panel shows while no iPad is connected, or while something needs the owner
// (a key held back, a click to release): the status capsule's headline, the first row's
// title and the status line under it, and the titles and buttons of the rows that come with
// them. Each is made by the code that shows it (CompanionStatus::make, the problems, the
// pairing key's row) over a sample of every situation that code tells apart; each part that
// varies (a route's own reason, the keys held, a keyring's name) is `part`, and a name shown
// whole (an iPad's) is left out. The troubleshooting page is checked against them.
struct StatusTexts {
    static constexpr std::string_view part = "…";

    std::vector<std::string> headlines;
    std::vector<std::string> titles;
    std::vector<std::string> lines;
    // The rows under the status: the pairing key's row, "Pairing unavailable".
    std::vector<std::string> rowTitles;
    std::vector<std::string> buttons;

    static StatusTexts every();
};

}  // namespace dirida_zurudidor_core

template <>
struct base::EnumCases<dirida_zurudidor_core::CompanionStatus::Tone> {
    using Tone = dirida_zurudidor_core::CompanionStatus::Tone;
    static constexpr std::array all{Tone::live, Tone::waiting, Tone::paused, Tone::attention};
};
template <>
struct base::EnumCases<dirida_zurudidor_core::CompanionStatus::Signal> {
    using Signal = dirida_zurudidor_core::CompanionStatus::Signal;
    static constexpr std::array all{Signal::on, Signal::waiting, Signal::paused, Signal::failed};
};
