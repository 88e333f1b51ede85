/*
 * Turns the companion and receiver state into the values the panel draws: header, device row, link
 * activity with its graph, statistics, footnote, footer and pulse chip label. Each function works
 * from its arguments alone and keeps nothing, so calls may come in any order. The chip made for
 * the header is the kind of value the label function later splits into pieces.
 */
#include "DiridaZurudidor/Panel/PanelStatus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace dirida_zurudidor::panel {

using Tone = core::CompanionStatus::Tone;
using Signal = core::CompanionStatus::Signal;

Signal PanelHeader::signalOf(Tone tone) {
    switch (tone) {
        case Tone::live:
            return Signal::on;
        case Tone::waiting:
            return Signal::waiting;
        case Tone::paused:
            return Signal::paused;
        case Tone::attention:
            return Signal::failed;
    }
    // Reached only by a value outside the cases above.
    return Signal::waiting;
}

PanelHeader PanelHeader::make(const core::CompanionStatus& companion,
                              const morvit_receiver::ReceiverStatus& status) {
    PanelHeader header;
    // The header carries either the chip or the status text, never both. A live link without a
    // measurement yet still shows the headline.
    if (companion.tone == Tone::live && status.linkQuality) {
        header.chip = core::PulseChip::make(*status.linkQuality);
    } else {
        header.statusText = companion.headline;
        header.signal = signalOf(companion.tone);
    }
    return header;
}

DeviceRow DeviceRow::make(const core::CompanionStatus& companion) {
    // The device's own tone wins. Without one, an overall attention counts as waiting, so the
    // detail goes under the name; a device tone of paused keeps it on the right even while the
    // overall tone is attention.
    const Tone tone = companion.deviceTone.value_or(companion.tone == Tone::attention ? Tone::waiting : companion.tone);
    DeviceRow row{companion.device, std::nullopt, std::nullopt};
    if (companion.deviceTone == Tone::attention || tone == Tone::waiting) {
        row.subtitle = companion.detail;
    } else {
        row.trailing = companion.detail;
    }
    return row;
}

LinkActivity LinkActivity::make(std::int64_t packets, double currentRate) {
    LinkActivity activity;
    // Both must be zero: packets counted at a current rate of 0 read "0 packets/s", not "Idle". A
    // rate of 2.5 reads "3 packets/s".
    activity.idle = packets == 0 && currentRate == 0;
    if (activity.idle) {
        activity.text = "Idle";
    } else {
        // Halves round away from zero.
        activity.text = std::to_string(std::llround(currentRate)) + " packets/s";
    }
    return activity;
}

std::vector<ScreenPoint> LinkActivity::sparkline(std::span<const double> rates, const ScreenRect& rect) {
    const double bottom = rect.maxY() - 1;
    const double largest = rates.empty() ? 0 : *std::max_element(rates.begin(), rates.end());
    if (rates.size() < 2 || !(largest > 0)) {
        return {{rect.x, bottom}, {rect.maxX(), bottom}};
    }
    // Rates below 10 per second stay low in the graph.
    const double scale = std::max(largest, 10.0);
    // With 25 values, 15 zeros go in front so the newest stays at the right edge; with 60, all 60
    // are drawn and none is padded. The count is at least 40, so the division by count - 1 below
    // is never by zero.
    const std::size_t count = std::max(rates.size(), graphPoints);
    const std::size_t padding = count - rates.size();
    std::vector<ScreenPoint> points;
    points.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double value = i < padding ? 0 : rates[i - padding];
        const double x = rect.x + static_cast<double>(i) * rect.width / static_cast<double>(count - 1);
        // In a rectangle at y 0 with height 23 the bottom is 22. A rate of 5 on the scale of 10
        // gives 22 - 20 * 0.5 = 12, and a full-scale rate gives 2, which leaves room above the
        // line.
        const double y = bottom - (rect.height - 3) * std::min(value / scale, 1.0);
        points.push_back({x, y});
    }
    return points;
}

std::vector<PanelStat> panelStats(const core::CompanionStatus& companion,
                                  const morvit_receiver::ReceiverStatus& status, std::size_t allowedApps) {
    return {{"Mapping", core::CompanionStatus::mappingSummary(status.mapping)},
            {"App keys", std::to_string(allowedApps)},
            {"Pressure", companion.pressure}};
}

std::optional<std::string> panelFootnote(const std::optional<std::string>& noReceiverMessage) {
    // An empty message counts as none, so no blank footnote takes up space.
    if (!noReceiverMessage || noReceiverMessage->empty()) {
        return std::nullopt;
    }
    return noReceiverMessage;
}

std::vector<FooterItem> panelFooter(bool deepRecordingOn, bool markShortcutWorks) {
    using Command = FooterItem::Command;
    std::vector<FooterItem> items;
    // When the shortcut does not work the item stays, with an empty shortcut text.
    if (deepRecordingOn) {
        // The chord is the system-wide mark key; the panel itself has no key for it.
        items.push_back({"Mark this moment", markShortcutWorks ? "Ctrl+Alt+Super+M" : "", Command::markMoment,
                         std::nullopt});
    }
    items.push_back({"Settings…", "Ctrl+,", Command::openSettings, "Ctrl+,"});
    items.push_back({"Quit Vesk XT", "Ctrl+Q", Command::quit, "Ctrl+Q"});
    return items;
}

PulseChipLabel PulseChipLabel::make(const core::PulseChip& chip) {
    PulseChipLabel label;
    label.pieces.push_back({chip.route, false});
    // The dot is added together with the time, so a chip without one reads "Wi-Fi · Good" with a
    // single dot.
    if (chip.ms) {
        label.pieces.push_back({std::string(dot), false});
        label.pieces.push_back({*chip.ms, true});
    }
    label.pieces.push_back({std::string(dot), false});
    label.pieces.push_back({chip.word, false});
    label.accessibilityLabel = chip.accessibilityText();
    return label;
}

}  // namespace dirida_zurudidor::panel
