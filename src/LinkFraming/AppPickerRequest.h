/*
 * Models a picker request as a variant of two cases behind a private constructor. Requests come
 * from the two factories or from decode(), and are read back with is(), as() or variant().
 * Equality and the hash both follow the case held and its identifier, so requests can be kept in
 * unordered sets and maps.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "LinkFraming/LinkMessage.h"

namespace link_framing {

// What the iPad's app picker asks of the Mac ("Q").
//   0 tag | 4 version 1 | 5 kind (1 installedApps, 2 icon) | 6 L | 7 bundleID
class AppPickerRequest {
public:
    // Can be filled with any string on its own, but gets into a request through icon(), which
    // checks it.
    struct Icon {
        std::string bundleID;
        bool operator==(const Icon&) const = default;
    };
    struct InstalledApps {
        bool operator==(const InstalledApps&) const = default;
    };
    using Value = std::variant<Icon, InstalledApps>;

    static constexpr std::uint32_t tag = LinkMessage::tag('Q');
    static constexpr std::uint8_t version = 1;
    static constexpr std::size_t headerBytes = 7;
    // The 7 header bytes plus the longest identifier, 128 bytes.
    static constexpr std::size_t maxPayloadBytes = 135;
    static constexpr std::uint8_t installedAppsKind = 1;
    static constexpr std::uint8_t iconKind = 2;

    // None for an invalid identifier.
    static std::optional<AppPickerRequest> icon(std::string bundleID);
    // Returns a plain request instead of an optional, as there is nothing to check.
    static AppPickerRequest installedApps() { return AppPickerRequest(InstalledApps{}); }

    template <class C>
    bool is() const {
        return std::holds_alternative<C>(value_);
    }
    // Null when the other case is held; otherwise points into this request and is valid as long as
    // the request is neither changed nor destroyed.
    template <class C>
    const C* as() const {
        return std::get_if<C>(&value_);
    }
    const Value& variant() const { return value_; }
    // "installedApps" or "icon(bundleID: com.example.App)".
    std::string describe() const;

    static bool hasTag(std::span<const std::uint8_t> payload) { return LinkMessage::hasTag(payload, tag); }
    static std::optional<AppPickerRequest> decode(std::span<const std::uint8_t> payload);
    std::vector<std::uint8_t> encode() const;

    bool operator==(const AppPickerRequest&) const = default;

private:
    // Private because it accepts an unchecked Icon.
    explicit AppPickerRequest(Value value) : value_(std::move(value)) {}

    Value value_;
};

}  // namespace link_framing

// Must be visible before an unordered container of requests is instantiated, so it is declared
// next to the class.
template <>
struct std::hash<link_framing::AppPickerRequest> {
    std::size_t operator()(const link_framing::AppPickerRequest& request) const noexcept;
};
