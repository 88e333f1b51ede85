#pragma once

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "MorvitLink/PeerFingerprint.h"

namespace morvit_link {

// Which links may carry pen input. One iPad drives the pen at a time, but it
// may be reached over several Wi-Fi links and a cable at once. The table
// records, for every link that holds control, the iPad behind it: any number
// of Wi-Fi links of one iPad hold control together, a cable of another iPad
// (proven or not) makes Wi-Fi claims busy, and a proven cable displaces the
// Wi-Fi links of other iPads.
//
// Link is any equality-comparable link identity; Fingerprint the iPad's
// identity. Links are few, so the maps are small lists.
template <class Link, class Fingerprint = PeerFingerprint>
class ControllerOwnership {
public:
    enum class Claim : std::uint8_t { granted, busy };

    // Records the Wi-Fi link for the iPad unless another iPad holds a Wi-Fi
    // link or any cable but this iPad's proven one is present.
    Claim claimWifi(const Link& link, const Fingerprint& fingerprint) {
        const bool otherWifi = std::any_of(wifi_.begin(), wifi_.end(), [&](const auto& entry) {
            return !(entry.first == link) && !(entry.second == fingerprint);
        });
        const bool cableInTheWay = std::any_of(cables_.begin(), cables_.end(), [&](const auto& entry) {
            return !entry.second || !(*entry.second == fingerprint);
        });
        if (otherWifi || cableInTheWay) {
            return Claim::busy;
        }
        set(wifi_, link, fingerprint);
        return Claim::granted;
    }

    // Registers a cable whose iPad is not proven yet (forgetting a fingerprint
    // the link had).
    void addCable(const Link& link) { set(cables_, link, std::optional<Fingerprint>()); }

    // The proven cable takes control; gives the Wi-Fi links of other iPads,
    // which lose it. A cable that was never added changes nothing.
    std::vector<Link> claimCable(const Link& link, const Fingerprint& fingerprint) {
        const auto cable = find(cables_, link);
        if (cable == cables_.end()) {
            return {};
        }
        cable->second = fingerprint;
        std::vector<Link> displaced;
        std::erase_if(wifi_, [&](const auto& entry) {
            if (entry.second == fingerprint) {
                return false;
            }
            displaced.push_back(entry.first);
            return true;
        });
        return displaced;
    }

    // Forgets the link, Wi-Fi or cable.
    void release(const Link& link) {
        std::erase_if(wifi_, [&](const auto& entry) { return entry.first == link; });
        std::erase_if(cables_, [&](const auto& entry) { return entry.first == link; });
    }

    // Every iPad that holds control: those of the Wi-Fi links and of the
    // proven cables, each once.
    std::vector<Fingerprint> holders() const {
        std::vector<Fingerprint> result;
        const auto add = [&](const Fingerprint& fingerprint) {
            if (std::find(result.begin(), result.end(), fingerprint) == result.end()) {
                result.push_back(fingerprint);
            }
        };
        for (const auto& entry : wifi_) {
            add(entry.second);
        }
        for (const auto& entry : cables_) {
            if (entry.second) {
                add(*entry.second);
            }
        }
        return result;
    }

    // The iPad behind a Wi-Fi link, and the cable's (absent while unproven).
    std::optional<Fingerprint> wifiHolder(const Link& link) const {
        const auto entry = find(wifi_, link);
        return entry == wifi_.end() ? std::nullopt : std::optional(entry->second);
    }
    std::optional<std::optional<Fingerprint>> cable(const Link& link) const {
        const auto entry = find(cables_, link);
        if (entry == cables_.end()) {
            return std::nullopt;
        }
        return std::optional<std::optional<Fingerprint>>(std::in_place, entry->second);
    }
    bool isEmpty() const { return wifi_.empty() && cables_.empty(); }

    bool operator==(const ControllerOwnership&) const = default;

private:
    template <class Entries>
    static auto find(Entries& entries, const Link& link) {
        return std::find_if(entries.begin(), entries.end(),
                            [&](const auto& entry) { return entry.first == link; });
    }
    template <class Entries, class Value>
    static void set(Entries& entries, const Link& link, Value value) {
        const auto entry = find(entries, link);
        if (entry == entries.end()) {
            entries.emplace_back(link, std::move(value));
        } else {
            entry->second = std::move(value);
        }
    }

    std::vector<std::pair<Link, Fingerprint>> wifi_;
    std::vector<std::pair<Link, std::optional<Fingerprint>>> cables_;
};

}  // namespace morvit_link
