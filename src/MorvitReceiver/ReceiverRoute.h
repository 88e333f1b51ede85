#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "Base/EnumCases.h"

namespace morvit_receiver {

// The transport over which an iPad is connected. The raw value is also the
// text the status and diagnostics show ("controller: USB").
enum class ReceiverRoute : std::uint8_t { usb, wifi };

// "USB", "Wi-Fi".
constexpr std::string_view rawValue(ReceiverRoute route) {
    return route == ReceiverRoute::usb ? "USB" : "Wi-Fi";
}

}  // namespace morvit_receiver

template <>
struct base::EnumCases<morvit_receiver::ReceiverRoute> {
    static constexpr std::array all{morvit_receiver::ReceiverRoute::usb,
                                    morvit_receiver::ReceiverRoute::wifi};
};

// Hashed by the raw text, as the route is identified by it.
template <>
struct std::hash<morvit_receiver::ReceiverRoute> {
    std::size_t operator()(morvit_receiver::ReceiverRoute route) const noexcept {
        return std::hash<std::string_view>{}(morvit_receiver::rawValue(route));
    }
};
