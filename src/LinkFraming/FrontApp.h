#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "LinkFraming/LinkMessage.h"

namespace link_framing {

// The iPad subscribes to, or leaves, front-application updates ("P").
//   0 tag | 4 version 1 | 5 on (0 or 1)
struct FrontAppWatch {
    static constexpr std::uint32_t tag = LinkMessage::tag('P');
    static constexpr std::uint8_t version = 1;
    static constexpr std::size_t payloadBytes = 6;

    bool on = false;

    static bool hasTag(std::span<const std::uint8_t> payload) { return LinkMessage::hasTag(payload, tag); }
    static std::optional<FrontAppWatch> decode(std::span<const std::uint8_t> payload);
    std::vector<std::uint8_t> encode() const;

    bool operator==(const FrontAppWatch&) const = default;
};

// The application in front on the Mac ("F").
//   0 tag | 4 version 1 | 5 L (0 ... 128; 0 = none) | 6 bundleID
class FrontApp {
public:
    static constexpr std::uint32_t tag = LinkMessage::tag('F');
    static constexpr std::uint8_t version = 1;
    static constexpr std::size_t headerBytes = 6;
    static constexpr std::size_t maxPayloadBytes = 134;

    // Never fails: an invalid identifier is dropped.
    explicit FrontApp(std::optional<std::string> bundleID = std::nullopt);
    // None for an invalid identifier.
    static std::optional<FrontApp> make(std::string validBundleID);
    // The value without an identifier.
    static FrontApp none() { return FrontApp(); }

    const std::optional<std::string>& bundleID() const { return bundleID_; }

    static bool hasTag(std::span<const std::uint8_t> payload) { return LinkMessage::hasTag(payload, tag); }
    // An identifier that is present but invalid refuses the whole payload.
    static std::optional<FrontApp> decode(std::span<const std::uint8_t> payload);
    std::vector<std::uint8_t> encode() const;

    bool operator==(const FrontApp&) const = default;

private:
    std::optional<std::string> bundleID_;
};

}  // namespace link_framing

template <>
struct std::hash<link_framing::FrontAppWatch> {
    std::size_t operator()(const link_framing::FrontAppWatch& watch) const noexcept {
        return watch.on ? 1u : 0u;
    }
};

template <>
struct std::hash<link_framing::FrontApp> {
    std::size_t operator()(const link_framing::FrontApp& app) const noexcept {
        return std::hash<std::optional<std::string>>{}(app.bundleID());
    }
};
