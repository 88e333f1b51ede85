#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "Base/EnumCases.h"
#include "DuroroDavedCore/EncodedEvent.h"
#include "DuroroDavedCore/OutputValues.h"
#include "DuroroDavedCore/PenModel.h"

namespace duroro_daved_core {

// The identity that proximity events announce.
struct TabletIdentity {
    // "MORVIT" in six bytes, M most significant; every encoded event carries it as user data.
    static constexpr std::uint64_t eventTag = 0x4D4F52564954;

    std::uint16_t vendorID = 0;
    std::uint16_t tabletID = 0;
    std::uint16_t pointerID = 0;
    std::uint16_t deviceID = 0;
    std::uint16_t systemTabletID = 0;
    std::uint16_t vendorPointerType = 0;
    std::uint32_t pointerSerialNumber = 0;
    std::uint64_t uniqueID = 0;

    static constexpr TabletIdentity standard() { return TabletIdentity{0, 0, 1, 0x4D50, 1, 0, 1, eventTag}; }
    bool operator==(const TabletIdentity&) const = default;
};

// tablet: pen events carry the tablet fields; plainMouse: plain mouse events, no proximity.
enum class ProbeOutputMode : std::uint8_t { tablet, plainMouse };
std::string_view rawValue(ProbeOutputMode mode);

// How proximity is posted: as its own event kind, or as a mouse move with the proximity subtype.
enum class ProximityStyle : std::uint8_t { tabletProximityEvent, mouseSubtype };
std::string_view rawValue(ProximityStyle style);

// Turns pen actions and synthetic inputs into the events to post. Pure.
struct ProbeEventEncoder {
    TabletIdentity identity = TabletIdentity::standard();
    ProbeOutputMode mode = ProbeOutputMode::tablet;
    ProximityStyle proximityStyle = ProximityStyle::tabletProximityEvent;

    // None for proximity actions in plainMouse mode.
    std::optional<EncodedEvent> encode(const ProbeEvent& event) const;
    EncodedEvent proximityEvent(bool enter, PenPointer pointer, ScreenPoint location) const;
    EncodedEvent encodeInput(const SyntheticInput& input) const;
    // A key down then a key up.
    std::array<EncodedEvent, 2> encodeStroke(const TypingStroke& stroke) const;
    EncodedEvent encodeScroll(const ScrollWheelInput& input) const;

    bool operator==(const ProbeEventEncoder&) const = default;
};

}  // namespace duroro_daved_core

template <>
struct base::EnumCases<duroro_daved_core::ProbeOutputMode> {
    static constexpr std::array all{duroro_daved_core::ProbeOutputMode::tablet,
                                    duroro_daved_core::ProbeOutputMode::plainMouse};
};

template <>
struct base::EnumCases<duroro_daved_core::ProximityStyle> {
    static constexpr std::array all{duroro_daved_core::ProximityStyle::tabletProximityEvent,
                                    duroro_daved_core::ProximityStyle::mouseSubtype};
};
