#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Base/EnumCases.h"
#include "Base/Time.h"
#include "DiridaZurudidorCore/CompanionPreferences.h"
#include "DiridaZurudidorCore/CompanionStatus.h"
#include "DiridaZurudidorCore/MacWelcome.h"
#include "MorvitReceiver/ReceiverStatus.h"

namespace dirida_zurudidor::settings {

using dirida_zurudidor_core::CompanionStatus;
using dirida_zurudidor_core::MenuGlass;
using dirida_zurudidor_core::PairingReveal;
using Signal = CompanionStatus::Signal;

// The eight pages of the settings window, in rail order.
enum class SettingsTab : std::uint8_t {
    ipad,
    permissions,
    mapping,
    pencilTest,
    appKeys,
    general,
    diagnostics,
    about
};

// "ipad", "permissions", ..., "about".
std::string_view rawValue(SettingsTab tab);
// Exactly one of the eight raw values; none for any other text.
std::optional<SettingsTab> settingsTabFromRaw(std::string_view raw);

// Above or below the rail's separator.
enum class RailGroup : std::uint8_t { upper, lower };

struct RailEntry {
    SettingsTab tab;
    std::string_view title;
    // The symbol's name in the icon set.
    std::string_view symbol;
    RailGroup group;
};
const RailEntry& railEntry(SettingsTab tab);
std::span<const SettingsTab> tabsOf(RailGroup group);

// The status dot of a tone: live on, waiting waiting, paused paused, attention failed.
Signal signalOf(CompanionStatus::Tone tone);

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};

// One item of the rail as it is drawn.
struct RailItem {
    SettingsTab tab;
    bool active = false;
    // Only the iPad item carries a dot, and its status text as accessibility value.
    std::optional<Signal> signal;
    std::string status;

    static RailItem make(SettingsTab tab, SettingsTab selection, Signal ipadSignal,
                         std::string_view ipadStatus);
    // White when active, lighter grey under the pointer, grey otherwise.
    Rgb foreground(bool hovering) const;
    // 500 when active, else 400.
    int titleWeight() const { return active ? 500 : 400; }
    bool operator==(const RailItem&) const = default;
};

// The rail's dot.
struct RailBadge {
    static Rgb colour(Signal signal);
    // Waiting pulses, unless motion is reduced.
    static bool pulses(Signal signal, bool reduceMotion) {
        return signal == Signal::waiting && !reduceMotion;
    }
    // 0.25 while pulsing and dim, else 1.
    static double opacity(bool pulsing, bool dim) { return pulsing && dim ? 0.25 : 1.0; }
};

// Which page shows and whether it is arriving. Every selection, also of the
// current tab, makes the page arrive for 0.1 s after the latest selection;
// only a selection of another tab replaces the page.
class TabSwitcher {
public:
    static constexpr base::Duration settleTime = base::Duration::milliseconds(100);

    struct Selection {
        // Pass it to settled() when the settle time is over.
        std::int64_t token = 0;
        // Another tab: the old page leaves and the new one is made. The current tab
        // chosen again keeps its page as it is (its ink, its confirmations).
        bool pageChanges = false;
    };

    explicit TabSwitcher(SettingsTab start) : tab_(start) {}

    Selection select(SettingsTab tab);
    // A selection's wake-up (or its cancelled sleep): ends the arrival only if
    // no later selection happened.
    void settled(std::int64_t token);

    SettingsTab tab() const { return tab_; }
    bool switching() const { return switching_; }
    std::int64_t switches() const { return switches_; }

private:
    SettingsTab tab_;
    bool switching_ = false;
    std::int64_t switches_ = 0;
};

// What the reveal rule watches of the status.
struct RevealState {
    bool code = false;
    std::optional<std::string> cable;

    static RevealState of(const morvit_receiver::ReceiverStatus& status);
    bool operator==(const RevealState&) const = default;
};

// Scrolls the pairing code or a cable offer into view on the iPad page, once
// per offer.
class PairingRevealer {
public:
    // When the scroll area appears and on every tab change.
    std::optional<PairingReveal::Anchor> onShown(SettingsTab current,
                                                 const morvit_receiver::ReceiverStatus& status);
    // When the reveal state changes (not for its starting value).
    std::optional<PairingReveal::Anchor> onChange(SettingsTab current, const RevealState& before,
                                                  const morvit_receiver::ReceiverStatus& status);

    const std::optional<std::string>& revealedCable() const { return revealedCable_; }

private:
    std::optional<PairingReveal::Anchor> reveal(SettingsTab current,
                                                std::optional<PairingReveal::Anchor> anchor,
                                                const morvit_receiver::ReceiverStatus& status);
    std::optional<std::string> revealedCable_;
};

// The window's fixed sizes.
struct SettingsWindowMetrics {
    static constexpr double width = 720;
    static constexpr double height = 640;
    static constexpr double railWidth = 84;
    static constexpr double railItemWidth = 72;
    static constexpr double railItemHeight = 58;
};

}  // namespace dirida_zurudidor::settings

template <>
struct base::EnumCases<dirida_zurudidor::settings::SettingsTab> {
    using T = dirida_zurudidor::settings::SettingsTab;
    static constexpr std::array all{T::ipad,    T::permissions, T::mapping,     T::pencilTest,
                                    T::appKeys, T::general,     T::diagnostics, T::about};
};
