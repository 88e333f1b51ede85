#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dirida_zurudidor_core {

// Which windows show pairing controls (the code and QR code, the Wi-Fi allow
// question) right now. A window that is closed, minimised or hidden with the
// application stops counting. Every change returns the visibility change code:
// none when whether any surface is visible did not change, else the new visibility.
struct PairingSurfaces {
    // One view that shows pairing controls; each new instance has an id of its own.
    struct Instance {
        std::uint64_t id = 0;
        static Instance make();
        bool operator==(const Instance&) const = default;
        auto operator<=>(const Instance&) const = default;
    };
    using Keys = std::set<std::string>;

    static constexpr std::size_t maxInstancesPerKey = 8;
    // The settings window, the welcome window and the menu panel.
    static const Keys& devicesKeys();
    static const Keys& welcomeKeys();
    static const Keys& menuKeys();

    std::map<std::string, std::vector<Instance>> holders;
    Keys miniaturized;
    bool appHidden = false;

    Keys visibleKeys() const;
    bool isVisible() const { return !visibleKeys().empty(); }

    std::optional<bool> hold(bool holding, const std::string& key, Instance instance);
    std::optional<bool> drop(const Keys& keys);
    std::optional<bool> setMiniaturized(const Keys& keys, bool miniaturizedNow);
    std::optional<bool> setAppHidden(bool hidden);

    bool operator==(const PairingSurfaces&) const = default;

private:
    std::optional<bool> changeFrom(bool before) const;
};

// The wait in seconds before a pairing question's answers take clicks: 0.15 s
// for a question that follows another one outside an arrival; otherwise the
// longest of 0.15 s, the enclosing arrival's settle time (when it is a finite
// positive number) and, for a row that itself slides in, the arrive curve's
// settle time.
double answerGateWait(bool asked, double arrivalSettles, bool slidesIn, bool reduceMotion);

inline constexpr double answerGateMinimumWait = 0.15;

}  // namespace dirida_zurudidor_core
