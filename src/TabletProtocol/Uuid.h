#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tablet_protocol {

// A 128-bit universally unique identifier, kept as its 16 bytes in the order
// of its text form.
class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // The all-zero identifier.
    constexpr Uuid() = default;
    constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

    // Accepts the 36-character form 8-4-4-4-12 of hexadecimal digits in either case.
    static std::optional<Uuid> parse(std::string_view text);

    constexpr const Bytes& bytes() const { return bytes_; }
    constexpr bool isZero() const { return bytes_ == Bytes{}; }

    // The canonical text form with upper-case digits, e.g. "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
    std::string text() const;

    // Byte-wise: equality, and an ordering by the bytes in order.
    auto operator<=>(const Uuid&) const = default;

private:
    Bytes bytes_{};
};

}  // namespace tablet_protocol

template <>
struct std::hash<tablet_protocol::Uuid> {
    std::size_t operator()(const tablet_protocol::Uuid& uuid) const noexcept;
};
