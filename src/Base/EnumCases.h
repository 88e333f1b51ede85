#pragma once

#include <concepts>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace base {

// Every enum with raw values specialises this with `all`, its cases in
// declaration order:
//   template <> struct base::EnumCases<Lane> { static constexpr std::array all{Lane::control, ...}; };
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

// The case's position among allCases, for tables indexed by case.
template <class E>
requires std::is_enum_v<E>
constexpr std::size_t caseIndex(E value) {
    std::size_t index = 0;
    for (const E each : EnumCases<E>::all) {
        if (each == value) {
            return index;
        }
        ++index;
    }
    return index;
}

}  // namespace base
