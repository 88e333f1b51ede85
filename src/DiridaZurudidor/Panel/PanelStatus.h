#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "DiridaZurudidor/Panel/PanelWindow.h"
#include "DiridaZurudidorCore/CompanionStatus.h"
#include "DiridaZurudidorCore/LinkPulse.h"
#include "MorvitReceiver/ReceiverStatus.h"

namespace dirida_zurudidor::panel {

// The panel's header: the name, then the link pulse chip while the link is
// live and measured, otherwise the status capsule with the headline.
struct PanelHeader {
    static constexpr std::string_view title = "Vesk XT";

    std::optional<core::PulseChip> chip;
    std::string statusText;
    core::CompanionStatus::Signal signal = core::CompanionStatus::Signal::waiting;

    static PanelHeader make(const core::CompanionStatus& companion,
                            const morvit_receiver::ReceiverStatus& status);
    // A tone shows as the signal in the same position.
    static core::CompanionStatus::Signal signalOf(core::CompanionStatus::Tone tone);
    bool operator==(const PanelHeader&) const = default;
};

// The first status row: which iPad and in what state. Waiting and attention
// put the detail under the name; live and paused put it on the right.
struct DeviceRow {
    std::string title;
    std::optional<std::string> subtitle;
    std::optional<std::string> trailing;

    static DeviceRow make(const core::CompanionStatus& companion);
    bool operator==(const DeviceRow&) const = default;
};

// The second status row: how busy the link is.
struct LinkActivity {
    static constexpr std::string_view label = "Link activity";
    static constexpr std::size_t graphPoints = 40;

    bool idle = true;
    // "Idle" or "3 packets/s".
    std::string text;

    static LinkActivity make(std::int64_t packets, double currentRate);
    // The graph's polyline for a rectangle: a flat line 1 pt above the bottom
    // for fewer than 2 values or nothing above 0; otherwise 40 points (older
    // missing values as zeros) against a scale of at least 10 per second.
    static std::vector<ScreenPoint> sparkline(std::span<const double> rates, const ScreenRect& rect);
    bool operator==(const LinkActivity&) const = default;
};

// The strip of three statistics under the status rows.
struct PanelStat {
    std::string title;
    std::string value;
    bool operator==(const PanelStat&) const = default;
};
std::vector<PanelStat> panelStats(const core::CompanionStatus& companion,
                                  const morvit_receiver::ReceiverStatus& status, std::size_t allowedApps);

// The footnote between the rows and the footer: the reason the receiver is not
// running, when there is one. (Why settings are not being kept is a row of its own.)
std::optional<std::string> panelFootnote(const std::optional<std::string>& noReceiverMessage);

// The footer's commands. Shortcuts use Ctrl where the other desktop uses Command.
struct FooterItem {
    enum class Command : std::uint8_t { markMoment, openSettings, quit };
    std::string title;
    std::string shortcutText;
    Command command = Command::openSettings;
    // A key the open panel answers to, as a key sequence text ("Ctrl+,").
    std::optional<std::string> keyboardShortcut;
    bool operator==(const FooterItem&) const = default;
};
std::vector<FooterItem> panelFooter(bool deepRecordingOn, bool markShortcutWorks);

// The pulse chip's pieces: "Wi-Fi · 12 ms · Good", spoken "Wi-Fi, 12
// millisecond round trip, Good".
struct PulseChipLabel {
    static constexpr std::string_view help = "Open Diagnostics";
    static constexpr std::string_view hint = "Opens Diagnostics in Settings";
    static constexpr std::string_view dot = "·";

    struct Piece {
        std::string text;
        // The round-trip text uses the monospaced system font.
        bool monospaced = false;
        bool operator==(const Piece&) const = default;
    };
    std::vector<Piece> pieces;
    std::string accessibilityLabel;

    static PulseChipLabel make(const core::PulseChip& chip);
    bool operator==(const PulseChipLabel&) const = default;
};

}  // namespace dirida_zurudidor::panel
