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

// The Mac's installed applications, as the iPad's app picker lists them.
struct InstalledAppList {
    struct App {
        std::string bundleID;
        std::string name;
        bool operator==(const App&) const = default;
    };

    static constexpr std::size_t maxApps = 1000;
    static constexpr std::size_t maxNameBytes = 64;
    static constexpr std::size_t pageHeaderBytes = 16;
    static constexpr std::size_t pageBudget = 256;

    std::vector<App> apps;

    InstalledAppList() = default;
    // Keeps at most maxApps apps, names cut to maxNameBytes; drops apps with an
    // invalid identifier or name and every repeat of an identifier (the first wins).
    explicit InstalledAppList(std::span<const App> candidates);

    // Per app: L, identifier, M, name.
    std::vector<std::uint8_t> serialized() const;
    // The revision hash of the serialised form.
    std::uint32_t revision() const;
    // The "L" payloads in page order; an empty list gives one page with no apps.
    std::vector<std::vector<std::uint8_t>> encodePages() const;

    bool operator==(const InstalledAppList&) const = default;
};

// One page of the installed-app list ("L").
//   0 tag | 4 version 1 | 5 n | 6 revision u32 | 10 index u16 | 12 count u16 | 14 total u16 | 16 n apps (L,
//   id, M, name)
struct InstalledAppsPage {
    static constexpr std::uint32_t tag = LinkMessage::tag('L');
    static constexpr std::uint8_t version = 1;
    static constexpr std::uint16_t maxCount = 1000;
    static constexpr std::size_t headerBytes = InstalledAppList::pageHeaderBytes;
    static constexpr std::size_t maxPayloadBytes = InstalledAppList::pageBudget;

    std::uint32_t revision = 0;
    std::uint16_t index = 0;
    std::uint16_t count = 0;
    std::uint16_t total = 0;
    std::vector<InstalledAppList::App> apps;

    static bool hasTag(std::span<const std::uint8_t> payload) { return LinkMessage::hasTag(payload, tag); }
    static std::optional<InstalledAppsPage> decode(std::span<const std::uint8_t> payload);
    std::vector<std::uint8_t> encode() const;

    bool operator==(const InstalledAppsPage&) const = default;
};

}  // namespace link_framing

template <>
struct std::hash<link_framing::InstalledAppList::App> {
    std::size_t operator()(const link_framing::InstalledAppList::App& app) const noexcept;
};
