/*
 * Holds the logic of the settings window apart from drawing: the page tables, the look of rail
 * items and dots, page switching and the scrolling to pairing offers. The tables are indexed by
 * the numeric value of SettingsTab, so enum and tables must change together. TabSwitcher hands out
 * a token with each selection and expects it back in settled. PairingRevealer reduces the receiver
 * status to a RevealState, asks PairingReveal for an anchor and remembers the last cable offer it
 * revealed.
 */
#include "DiridaZurudidor/Settings/SettingsWindow.h"

#include <algorithm>

namespace dirida_zurudidor::settings {

namespace {

using T = SettingsTab;

// railEntry picks by position and does not compare the tab field, so the order must be that of
// SettingsTab. Swapping two lines would give both pages the wrong title and symbol.
constexpr std::array<RailEntry, 8> entries{{
    {T::ipad, "iPad", "ipad.landscape", RailGroup::upper},
    {T::permissions, "Permissions", "hand.raised", RailGroup::upper},
    {T::mapping, "Mapping", "rectangle.dashed", RailGroup::upper},
    {T::pencilTest, "Pencil test", "gauge.with.needle", RailGroup::upper},
    {T::appKeys, "App keys", "circle.grid.2x2", RailGroup::upper},
    {T::general, "General", "gearshape", RailGroup::upper},
    {T::diagnostics, "Diagnostics", "waveform.path.ecg", RailGroup::lower},
    {T::about, "About", "info.circle", RailGroup::lower},
}};

// Same order as SettingsTab, for the same reason. settingsTabFromRaw reads these texts too, so a
// changed text no longer matches the old one.
constexpr std::array<std::string_view, 8> raws{"ipad",    "permissions", "mapping",     "pencilTest",
                                               "appKeys", "general",     "diagnostics", "about"};

// These two lists repeat the group field of the entries, and nothing compares them. Moving a page
// between groups means changing both places.
constexpr std::array upperTabs{T::ipad, T::permissions, T::mapping, T::pencilTest, T::appKeys, T::general};
constexpr std::array lowerTabs{T::diagnostics, T::about};

}  // namespace

std::string_view rawValue(SettingsTab tab) {
    return raws[static_cast<std::size_t>(tab)];
}

// Compares whole texts with case: "appKeys" finds its page, "AppKeys" gives none.
std::optional<SettingsTab> settingsTabFromRaw(std::string_view raw) {
    for (const SettingsTab tab : base::EnumCases<SettingsTab>::all) {
        if (rawValue(tab) == raw) {
            return tab;
        }
    }
    return std::nullopt;
}

const RailEntry& railEntry(SettingsTab tab) {
    return entries[static_cast<std::size_t>(tab)];
}

// The span points into arrays of static storage, so callers may keep it.
std::span<const SettingsTab> tabsOf(RailGroup group) {
    if (group == RailGroup::upper) {
        return upperTabs;
    }
    return lowerTabs;
}

Signal signalOf(CompanionStatus::Tone tone) {
    switch (tone) {
        case CompanionStatus::Tone::live:
            return Signal::on;
        case CompanionStatus::Tone::waiting:
            return Signal::waiting;
        case CompanionStatus::Tone::paused:
            return Signal::paused;
        case CompanionStatus::Tone::attention:
            return Signal::failed;
    }
    // Reached just for a value outside the enumerators. The switch has no default, which lets a
    // compiler warn when a new tone is left out.
    return Signal::failed;
}

RailItem RailItem::make(SettingsTab tab, SettingsTab selection, Signal ipadSignal,
                        std::string_view ipadStatus) {
    RailItem item{tab, tab == selection, std::nullopt, {}};
    if (tab == SettingsTab::ipad) {
        item.signal = ipadSignal;
        item.status = std::string(ipadStatus);
    }
    return item;
}

Rgb RailItem::foreground(bool hovering) const {
    // Active wins over hovering, so the current page's item does not change under the pointer.
    if (active) {
        return {255, 255, 255};
    }
    return hovering ? Rgb{201, 201, 207} : Rgb{142, 142, 150};
}

Rgb RailBadge::colour(Signal signal) {
    switch (signal) {
        case Signal::on:
            return {245, 245, 247};
        case Signal::waiting:
        case Signal::paused:
            return {91, 91, 98};
        case Signal::failed:
            return {255, 69, 58};
    }
    return {255, 69, 58};
}

TabSwitcher::Selection TabSwitcher::select(SettingsTab tab) {
    // Counted even when the current tab is chosen again, so that choice also outdates earlier
    // tokens and restarts the arrival.
    ++switches_;
    switching_ = true;
    // Must be worked out before tab_ is overwritten, or it would be false every time.
    const bool changes = tab != tab_;
    tab_ = tab;
    return {switches_, changes};
}

void TabSwitcher::settled(std::int64_t token) {
    // Two quick selections hand out tokens 1 and 2. When 1 comes back the counter is at 2, so the
    // page goes on arriving; token 2 ends it.
    if (token == switches_) {
        switching_ = false;
    }
}

RevealState RevealState::of(const morvit_receiver::ReceiverStatus& status) {
    RevealState state{status.pairingCode.has_value(), std::nullopt};
    if (status.cableOffer) {
        // The fingerprint stands for the offer, so an offer with another fingerprint makes the
        // state compare unequal.
        state.cable = status.cableOffer->fingerprintHex;
    }
    return state;
}

std::optional<PairingReveal::Anchor> PairingRevealer::onShown(SettingsTab current,
                                                              const morvit_receiver::ReceiverStatus& status) {
    // Does not pass revealedCable_, unlike onChange, so coming back to the iPad page can return an
    // anchor for a cable offer that was revealed before.
    const RevealState now = RevealState::of(status);
    return reveal(current, PairingReveal::anchor(now.code, now.cable), status);
}

std::optional<PairingReveal::Anchor> PairingRevealer::onChange(
    SettingsTab current, const RevealState& before, const morvit_receiver::ReceiverStatus& status) {
    const RevealState now = RevealState::of(status);
    return reveal(current, PairingReveal::anchorToReveal(before.code, now.code, now.cable, revealedCable_),
                  status);
}

std::optional<PairingReveal::Anchor> PairingRevealer::reveal(SettingsTab current,
                                                             std::optional<PairingReveal::Anchor> anchor,
                                                             const morvit_receiver::ReceiverStatus& status) {
    // Leaves before revealedCable_ is written: an offer that arrives while another page shows is
    // not marked as revealed.
    if (current != SettingsTab::ipad || !anchor) {
        return std::nullopt;
    }
    if (*anchor == PairingReveal::Anchor::cable) {
        revealedCable_ = status.cableOffer ? status.cableOffer->fingerprintHex : std::string();
    }
    return anchor;
}

}  // namespace dirida_zurudidor::settings
