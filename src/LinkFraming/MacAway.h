/*
 * Defines a subscription request and the notice that answers it, as plain values with a byte form.
 * A receiver can test hasTag to pick the type and then call decode, which may still refuse the
 * payload. Both types also support equality and hashing, so they can be compared and used as keys.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "LinkFraming/LinkMessage.h"
#include "TabletProtocol/EnumRawCheck.h"

namespace link_framing {

// The iPad asks to be told when the Mac goes away ("J"); there is no unsubscribe.
//   0 tag | 4 version 1 | 5 reserved 0
struct MacAwayWatch {
    static constexpr std::uint32_t tag = LinkMessage::tag('J');
    static constexpr std::uint8_t version = 1;
    // Four tag bytes, the version and one reserved byte.
    static constexpr std::size_t payloadBytes = 6;

    static bool hasTag(std::span<const std::uint8_t> payload) { return LinkMessage::hasTag(payload, tag); }
    static std::optional<MacAwayWatch> decode(std::span<const std::uint8_t> payload);
    std::vector<std::uint8_t> encode() const;

    bool operator==(const MacAwayWatch&) const = default;
};

// Why the Mac went away ("B").
//   0 tag | 4 version 1 | 5 reason (1 ... 3) | 6 reserved 0
struct MacAway {
    // The numbers go onto the wire as they are, so existing ones must not be renumbered.
    enum class Reason : std::uint8_t {
        locked = 1,
        asleep = 2,
        switchedAway = 3,
    };

    static constexpr std::uint32_t tag = LinkMessage::tag('B');
    static constexpr std::uint8_t version = 1;
    static constexpr std::size_t payloadBytes = 7;

    Reason reason = Reason::locked;

    static bool hasTag(std::span<const std::uint8_t> payload) { return LinkMessage::hasTag(payload, tag); }
    static std::optional<MacAway> decode(std::span<const std::uint8_t> payload);
    std::vector<std::uint8_t> encode() const;

    bool operator==(const MacAway&) const = default;
};

}  // namespace link_framing

// Must list each Reason: the language does not tie this array to the enum, so a new enumerator has
// to be added here by hand. It stands outside link_framing because a specialisation must be
// declared in a namespace that encloses its template.
template <>
struct base::EnumCases<link_framing::MacAway::Reason> {
    static constexpr std::array all{link_framing::MacAway::Reason::locked,
                                    link_framing::MacAway::Reason::asleep,
                                    link_framing::MacAway::Reason::switchedAway};
};

template <>
struct std::hash<link_framing::MacAwayWatch> {
    // All values of this type are equal as it has no fields, so they must share one hash.
    std::size_t operator()(const link_framing::MacAwayWatch&) const noexcept { return 0; }
};

template <>
struct std::hash<link_framing::MacAway> {
    std::size_t operator()(const link_framing::MacAway& away) const noexcept {
        return static_cast<std::size_t>(away.reason);
    }
};
