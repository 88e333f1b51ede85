#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "DiridaZurudidorCore/AppKeyAllowlist.h"
#include "LinkFraming/AppIcon.h"

namespace dirida_zurudidor_core {

// The allow list as the encoded app catalogue for the iPad, each application
// with the sharpest icon that fits the link. The icons come from the owner: it
// renders an application's icon from the icon theme as PNG at an edge length.
struct CatalogBuilder {
    CatalogBuilder() = delete;

    using Png = std::vector<std::uint8_t>;
    using IconSource = std::function<std::optional<Png>(const AppKey& app, std::uint32_t edge)>;
    using SizedIconSource = std::function<std::optional<Png>(std::uint32_t edge)>;

    static constexpr std::array<std::uint32_t, 4> iconSizes{96, 80, 64, 48};

    // 1 ... 12,288 bytes of PNG whose header says 1 ... 256 pixels a side.
    static bool isAcceptable(std::span<const std::uint8_t> png);
    // The first acceptable image of 96, 80, 64 and 48 pixels; the source is not
    // asked again once one is found.
    static std::optional<Png> pickIcon(const SizedIconSource& source);

    // None when the catalogue encoder refuses the result.
    static std::optional<std::vector<std::uint8_t>> build(std::span<const AppKey> apps,
                                                          const IconSource& icon);
    // None for an invalid identifier (the source is not asked) or no acceptable icon.
    static std::optional<link_framing::AppIcon> iconEntry(std::string_view bundleID,
                                                          const SizedIconSource& png);
};

}  // namespace dirida_zurudidor_core
