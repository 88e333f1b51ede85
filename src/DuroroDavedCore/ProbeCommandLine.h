#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "Base/EnumCases.h"
#include "DuroroDavedCore/PenModel.h"
#include "DuroroDavedCore/ProbeConfiguration.h"
#include "DuroroDavedCore/ProbeEventEncoder.h"

namespace duroro_daved_core {

// What the stroke command was asked to do.
struct StrokeOptions {
    ProbeConfiguration configuration;
    ProbeOutputMode mode = ProbeOutputMode::tablet;
    ProximityStyle proximityStyle = ProximityStyle::tabletProximityEvent;
    bool dryRun = false;
    // The drawing rect in global points; without one the margin applies.
    std::optional<DisplayRect> rect;

    // The arguments after the command word.
    static std::expected<StrokeOptions, PenModelError> parse(std::span<const std::string> arguments);
    // "x,y,width,height".
    static std::expected<DisplayRect, PenModelError> parseRect(std::string_view value);

    bool operator==(const StrokeOptions&) const = default;
};

// What the receive command was asked to do.
struct ReceiveOptions {
    // The Wi-Fi service name.
    std::optional<std::string> name;
    bool wifi = true;
    bool usb = true;
    // Also try devices whose USB product id is not a known iPad's.
    bool usbAnyProduct = false;
    // Open a pairing offer at start.
    bool pairing = false;

    // The arguments after the command word.
    static std::expected<ReceiveOptions, PenModelError> parse(std::span<const std::string> arguments);

    bool operator==(const ReceiveOptions&) const = default;
};

enum class TrustAction : std::uint8_t { list, forget };
// "list", "forget".
std::string_view rawValue(TrustAction action);

// One parsed command line.
class ProbeCommand {
public:
    struct Stroke {
        StrokeOptions options;
        bool operator==(const Stroke&) const = default;
    };
    struct Receive {
        ReceiveOptions options;
        bool operator==(const Receive&) const = default;
    };
    struct Trust {
        TrustAction action;
        bool operator==(const Trust&) const = default;
    };
    struct UsbDevices {
        std::int64_t seconds;
        bool operator==(const UsbDevices&) const = default;
    };
    struct Help {
        bool operator==(const Help&) const = default;
    };
    struct Check {
        bool operator==(const Check&) const = default;
    };
    using Value = std::variant<Stroke, Receive, Trust, UsbDevices, Help, Check>;

    static ProbeCommand stroke(StrokeOptions options) { return ProbeCommand{Stroke{std::move(options)}}; }
    static ProbeCommand receive(ReceiveOptions options) { return ProbeCommand{Receive{std::move(options)}}; }
    static ProbeCommand trust(TrustAction action) { return ProbeCommand{Trust{action}}; }
    static ProbeCommand usbDevices(std::int64_t seconds) { return ProbeCommand{UsbDevices{seconds}}; }
    static ProbeCommand help() { return ProbeCommand{Help{}}; }
    static ProbeCommand check() { return ProbeCommand{Check{}}; }

    const Value& value() const { return value_; }
    template <class C>
    const C* as() const {
        return std::get_if<C>(&value_);
    }
    // For logs and test failures, e.g. "usbDevices(5)", "trust(list)".
    std::string describe() const;

    bool operator==(const ProbeCommand&) const = default;

private:
    explicit ProbeCommand(Value value) : value_(std::move(value)) {}
    Value value_;
};

// The probe's argument parser: a pure function of the argument list.
struct ProbeCommandLine {
    ProbeCommandLine() = delete;

    // The arguments without the program name. Stops at the first error.
    static std::expected<ProbeCommand, PenModelError> parse(std::span<const std::string> arguments);

    static const std::string_view usage;
};

}  // namespace duroro_daved_core

template <>
struct base::EnumCases<duroro_daved_core::TrustAction> {
    static constexpr std::array all{duroro_daved_core::TrustAction::list,
                                    duroro_daved_core::TrustAction::forget};
};
