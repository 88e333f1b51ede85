#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "Base/EnumCases.h"
#include "TabletProtocol/WireError.h"

namespace tablet_protocol {

// The generic half of the raw-value enum idiom lives in Base; these names keep it in reach.
using base::allCases;
using base::fromRaw;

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
        return check<E>(raw, field, std::span<const E>(base::EnumCases<E>::all));
    }
};

}  // namespace tablet_protocol
