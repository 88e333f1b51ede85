#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Base/EnumCases.h"
#include "LinkFraming/AppKeyEdit.h"
#include "Platform/Preferences/Preferences.h"

namespace dirida_zurudidor_core {

// One application an iPad may open. Here a bundle identifier is a desktop-file
// id ("org.gnome.Calculator.desktop"), as everywhere on this side of the link.
struct AppKey {
    std::string bundleID;
    // 1 ... 64 bytes of UTF-8.
    std::string name;

    static constexpr std::size_t maxNameBytes = 64;

    // The given name trimmed and cut to 64 bytes of whole characters; when that
    // is not displayable, the last dot-separated part of the id (without the
    // ".desktop" suffix), cut the same way. Never fails; the name may be empty.
    static AppKey make(std::string_view bundleID, std::string_view name);
    // The name an id gives when the application's own name is unusable.
    static std::string nameFromID(std::string_view bundleID);

    bool operator==(const AppKey&) const = default;
};

// The ordered list of applications an iPad may open: at most 16, valid and
// unique identifiers, non-empty names.
struct AppKeyAllowlist {
    enum class EditRefusal : std::uint8_t { malformed, notInstalled, full, noChange };
    // An edit from the iPad (or the settings window): the destination index of
    // a move may be any number.
    struct Edit {
        link_framing::AppKeyEdit::Op op = link_framing::AppKeyEdit::Op::add;
        std::string bundleID;
        std::int64_t index = 0;
        static Edit of(const link_framing::AppKeyEdit& edit) {
            return {edit.op(), edit.bundleID(), edit.index()};
        }
    };

    static constexpr std::string_view key = "appKeys.allowlist.v1";
    static constexpr std::size_t maxApps = 16;
    static constexpr std::size_t maxStoredBytes = 65'536;

    std::vector<AppKey> apps;

    AppKeyAllowlist() = default;
    explicit AppKeyAllowlist(std::span<const AppKey> candidates);

    bool contains(std::string_view bundleID) const;
    std::set<std::string> bundleIDs() const;
    bool isFull() const { return apps.size() >= maxApps; }

    bool add(std::string_view bundleID, std::string_view name);
    void remove(std::string_view bundleID);
    // The entries at the offsets keep their order and go before the entry that
    // stood at the destination; offsets out of range are ignored.
    void move(const std::set<std::size_t>& fromOffsets, std::size_t toOffset);
    // None on success.
    std::optional<EditRefusal> apply(const Edit& edit,
                                     const std::map<std::string, AppKey, std::less<>>& installed);
    // Where an allowed application's desktop entry lies.
    std::optional<std::filesystem::path> url(
        std::string_view bundleID,
        const std::map<std::string, std::filesystem::path, std::less<>>& installed) const;

    // None when nothing is stored, or more than 64 KiB (the caller builds the
    // default list then); stored data that is not a JSON array of keys gives the
    // empty list.
    static std::optional<AppKeyAllowlist> load(platform::preferences::Preferences& from);
    static std::optional<AppKeyAllowlist> fromStored(std::span<const std::uint8_t> data);
    platform::preferences::PreferencesResult save(platform::preferences::Preferences& to) const;
    // [{"bundleID": ..., "name": ...}, ...]
    std::vector<std::uint8_t> stored() const;

    // The applications of the list (normally the installed ones) whose
    // identifier is in keeping, or is one in keeping followed by ".desktop" (the
    // desktop-file id of an application the iPad names "org.kde.krita" is
    // "org.kde.krita.desktop"), in order, normalised. Names no installed
    // application answers to keep nothing.
    static AppKeyAllowlist defaultList(std::span<const AppKey> from,
                                       const std::set<std::string, std::less<>>& keeping);

    bool operator==(const AppKeyAllowlist&) const = default;
};

// "malformed", "notInstalled", "full", "noChange".
std::string_view rawValue(AppKeyAllowlist::EditRefusal refusal);

}  // namespace dirida_zurudidor_core

template <>
struct base::EnumCases<dirida_zurudidor_core::AppKeyAllowlist::EditRefusal> {
    using R = dirida_zurudidor_core::AppKeyAllowlist::EditRefusal;
    static constexpr std::array all{R::malformed, R::notInstalled, R::full, R::noChange};
};
