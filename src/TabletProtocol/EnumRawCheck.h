#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "TabletProtocol/WireError.h"

namespace tablet_protocol {

// Every enum with raw values specialises this with `all`, its cases in
// declaration order:
//   template <> struct EnumCases<Lane> { static constexpr std::array all{Lane::control, ...}; };
template <class E>
struct EnumCases;

template <class E>
inline constexpr auto allCases = EnumCases<E>::all;

// The case whose raw value (the enum's underlying integer) is raw, or none.
template <class E>
requires std::is_enum_v<E>
constexpr std::optional<E> fromRaw(std::underlying_type_t<E> raw) {
    for (const E value : EnumCases<E>::all) {
        if (std::to_underlying(value) == raw) {
            return value;
        }
    }
    return std::nullopt;
}

// For enums whose raw values are texts: the case whose rawValue(E) is raw, or none.
template <class E>
requires std::is_enum_v<E> && requires(E value) {
    { rawValue(value) } -> std::convertible_to<std::string_view>;
}
constexpr std::optional<E> fromRaw(std::string_view raw) {
    for (const E value : EnumCases<E>::all) {
        if (std::string_view(rawValue(value)) == raw) {
            return value;
        }
    }
    return std::nullopt;
}

struct EnumRawCheck {
    EnumRawCheck() = delete;

    // The case of a raw wire byte among the cases a record accepts (all cases
    // unless it names fewer); anything else is unknownEnumValue(field, raw).
    template <class E>
    requires std::is_enum_v<E>
    static WireResult<E> check(std::uint8_t raw, std::string_view field, std::span<const E> accepted) {
        for (const E value : accepted) {
            if (static_cast<std::uint64_t>(std::to_underlying(value)) == raw) {
                return value;
            }
        }
        return std::unexpected(WireError::unknownEnumValue(field, raw));
    }

    template <class E>
    requires std::is_enum_v<E>
    static WireResult<E> check(std::uint8_t raw, std::string_view field) {
        return check<E>(raw, field, std::span<const E>(EnumCases<E>::all));
    }
};

}  // namespace tablet_protocol
