#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Base/EnumCases.h"
#include "DisplayCore/DisplayRequest.h"
#include "DuroroDavedCore/SystemSuspension.h"
#include "MorvitLink/LinkCoach.h"
#include "MorvitLink/LinkQuality.h"
#include "MorvitLink/PenStreamStats.h"
#include "MorvitQUIC/WiredOffers.h"
#include "MorvitReceiver/ReceiverRoute.h"
#include "MorvitUSB/UsbLinkEvent.h"

namespace morvit_receiver {

// The raw value is its text.
enum class ReceiverLogLevel : std::uint8_t { info, warning, error };

// "info", "warning", "error".
constexpr std::string_view rawValue(ReceiverLogLevel level) {
    switch (level) {
        case ReceiverLogLevel::info:
            return "info";
        case ReceiverLogLevel::warning:
            return "warning";
        case ReceiverLogLevel::error:
            return "error";
    }
    return "info";
}

// A diagnostic line of fixed wording, free of private content, so that the
// application may keep it in its history and export it. Only the members below
// make them.
struct ReceiverDiagnostic {
    // The steps of the USB route; the raw value is the text shown.
    enum class UsbStep : std::uint8_t {
        listening,
        listenLost,
        listenGaveUp,
        attached,
        ignored,
        detached,
        connectFailed,
        linkUp,
        provenTrusted,
        admitted,
        iPadNotAccepting,
        refused,
        closed,
        refusalsSpent,
        // usbmuxd was never reached: not installed or not running.
        daemonMissing,
    };

    // Why input was switched; the raw value is the text shown.
    enum class InputReason : std::uint8_t { paused, notPermitted, resumed };

    using WiredOutcome = morvit_quic::WiredOffers<morvit_usb::UsbLinkID>::Outcome;

    // A detail for a USB step: only a text written into the program, so that no
    // outside text (a device's reason, a name) can reach an exported line.
    class ConstantText {
    public:
        template <std::size_t N>
        consteval ConstantText(const char (&literal)[N]) : text_(literal, N - 1) {}
        std::string_view text() const { return text_; }

    private:
        std::string_view text_;
    };
    using SuspensionReason = duroro_daved_core::SystemSuspension::Reason;

    ReceiverLogLevel level = ReceiverLogLevel::info;
    std::string text;

    // "output: posting <event> failed; pen released"
    static ReceiverDiagnostic postFailed(std::string_view event);
    // "output: release <event> failed; the owner must click once"
    static ReceiverDiagnostic releaseFailed(std::string_view event);
    // "output: after release the system still reads a button and 2 modifier(s) as held"
    static ReceiverDiagnostic stillHeld(bool button, std::int64_t modifierCount);
    // "output: nothing held"
    static ReceiverDiagnostic nothingHeld();
    // "input: on", or "input: off (paused by the owner)".
    static ReceiverDiagnostic input(bool enabled, InputReason reason);
    // "controller: none", "controller: USB", "controller: Wi-Fi".
    static ReceiverDiagnostic controller(std::optional<ReceiverRoute> route);
    // The Wi-Fi pen stream report's line unchanged.
    static ReceiverDiagnostic wifiPen(const morvit_link::PenStreamStats::Report& report);
    // "link: Wi-Fi Fair; lost 12/1000"
    static ReceiverDiagnostic link(const morvit_link::LinkQualityReading& reading);
    // "link: coaching raised (Poor); tips use5GHz, useCable"
    static ReceiverDiagnostic coaching(const morvit_link::LinkCoaching& coaching);
    static ReceiverDiagnostic peerToPeer(bool on);
    // "receiver: stopped; everything released"
    static ReceiverDiagnostic stopped();
    // "receiver: started"
    static ReceiverDiagnostic started();
    // "usb: device 7 attached; connecting to Vesk XT"; detail is a constant
    // text of the program, never outside text.
    static ReceiverDiagnostic usb(UsbStep step, std::optional<std::int64_t> device = std::nullopt);
    static ReceiverDiagnostic usb(UsbStep step, std::optional<std::int64_t> device, ConstantText detail);
    // The outcome of offering an untrusted cable iPad; none when the
    // trusted-iPad list could not be read.
    static ReceiverDiagnostic wiredOffer(std::int64_t device, std::optional<WiredOutcome> outcome);

    // The level of a USB step's diagnostic.
    static ReceiverLogLevel stepLevel(UsbStep step);
    // The text and level of a wired offer outcome.
    static std::string_view outcomeText(std::optional<WiredOutcome> outcome);
    static ReceiverLogLevel outcomeLevel(std::optional<WiredOutcome> outcome);
    // The parts of a link reading's line.
    static std::string_view routeText(morvit_link::LinkQualityRoute route);
    static std::string_view gradeText(morvit_link::LinkGrade grade);
    static std::string causeText(const morvit_link::LinkCause& cause);
    static std::string_view caseName(morvit_link::LinkTip tip);

    // An event name kept when it is at most 20 ASCII letters, else "event".
    static std::string safeEventName(std::string_view name);
    // The receiver's last output error in a form safe to export: "Posting
    // <event> failed" and "Release failed: <event>" with a safe event name,
    // anything else "other".
    static std::optional<std::string> redactedOutputError(const std::optional<std::string>& error);

    struct SuspensionChanges {
        std::vector<SuspensionReason> added;
        std::vector<SuspensionReason> removed;
        bool operator==(const SuspensionChanges&) const = default;
    };
    // The reasons that began and ended between two sets, in the reasons' case order.
    static SuspensionChanges suspensionReasonChanges(const std::set<SuspensionReason>& from,
                                                     const std::set<SuspensionReason>& to);
    // The reason that stops Display mode for a suspension reason of the same name.
    static display_core::DisplayStopReason displayStopReason(SuspensionReason reason);

    bool operator==(const ReceiverDiagnostic&) const = default;
};

std::string_view rawValue(ReceiverDiagnostic::UsbStep step);
std::string_view rawValue(ReceiverDiagnostic::InputReason reason);

}  // namespace morvit_receiver

template <>
struct base::EnumCases<morvit_receiver::ReceiverLogLevel> {
    using Level = morvit_receiver::ReceiverLogLevel;
    static constexpr std::array all{Level::info, Level::warning, Level::error};
};

template <>
struct base::EnumCases<morvit_receiver::ReceiverDiagnostic::UsbStep> {
    using Step = morvit_receiver::ReceiverDiagnostic::UsbStep;
    static constexpr std::array all{
        Step::listening,        Step::listenLost,    Step::listenGaveUp, Step::attached,      Step::ignored,
        Step::detached,         Step::connectFailed, Step::linkUp,       Step::provenTrusted, Step::admitted,
        Step::iPadNotAccepting, Step::refused,       Step::closed,       Step::refusalsSpent,
        Step::daemonMissing};
};

template <>
struct base::EnumCases<morvit_receiver::ReceiverDiagnostic::InputReason> {
    using Reason = morvit_receiver::ReceiverDiagnostic::InputReason;
    static constexpr std::array all{Reason::paused, Reason::notPermitted, Reason::resumed};
};

template <>
struct std::hash<morvit_receiver::ReceiverLogLevel> {
    std::size_t operator()(morvit_receiver::ReceiverLogLevel level) const noexcept {
        return std::hash<std::string_view>{}(morvit_receiver::rawValue(level));
    }
};

template <>
struct std::hash<morvit_receiver::ReceiverDiagnostic::UsbStep> {
    std::size_t operator()(morvit_receiver::ReceiverDiagnostic::UsbStep step) const noexcept {
        return std::hash<std::string_view>{}(morvit_receiver::rawValue(step));
    }
};

template <>
struct std::hash<morvit_receiver::ReceiverDiagnostic::InputReason> {
    std::size_t operator()(morvit_receiver::ReceiverDiagnostic::InputReason reason) const noexcept {
        return std::hash<std::string_view>{}(morvit_receiver::rawValue(reason));
    }
};
