#pragma once

#include <optional>
#include <type_traits>

namespace tablet_mapping {

// Each enumeration with raw values specialises CaseList with `all`, its cases in
// declaration order; fromRaw and allCases are then available for it.
template <class E>
struct CaseList;

template <class E>
inline constexpr const auto& allCases = CaseList<E>::all;

// The case whose raw value is `raw`, or none for a raw value that names no case.
template <class E>
constexpr std::optional<E> fromRaw(std::underlying_type_t<E> raw) {
    for (E candidate : allCases<E>) {
        if (static_cast<std::underlying_type_t<E>>(candidate) == raw) {
            return candidate;
        }
    }
    return std::nullopt;
}

template <class E>
constexpr std::underlying_type_t<E> rawValue(E value) {
    return static_cast<std::underlying_type_t<E>>(value);
}

}  // namespace tablet_mapping
