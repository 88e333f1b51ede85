/*
 * Keeps track of which views hold a window key and reports when overall visibility flips. Each
 * change to the state notes isVisible() first, edits holders, miniaturized or appHidden, and then
 * lets changeFrom() compare. A separate function works out how long a question's answers stay
 * locked. Only the id counter is atomic; the struct itself takes no lock.
 */
#include "DiridaZurudidorCore/PairingSurfaces.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "DiridaZurudidorCore/MacMotion.h"

namespace dirida_zurudidor_core {

PairingSurfaces::Instance PairingSurfaces::Instance::make() {
    // Ids start at 1, so a default Instance with id 0 never equals one made here. Relaxed order is
    // enough because only uniqueness matters.
    static std::atomic<std::uint64_t> next{1};
    return Instance{next.fetch_add(1, std::memory_order_relaxed)};
}

// Never destroyed, as every static of this module (whose scan runs on another thread).
const PairingSurfaces::Keys& PairingSurfaces::devicesKeys() {
    static const Keys* const keys = new Keys{"devices"};
    return *keys;
}
const PairingSurfaces::Keys& PairingSurfaces::welcomeKeys() {
    static const Keys* const keys = new Keys{"welcome"};
    return *keys;
}
const PairingSurfaces::Keys& PairingSurfaces::menuKeys() {
    static const Keys* const keys = new Keys{"menu"};
    return *keys;
}

PairingSurfaces::Keys PairingSurfaces::visibleKeys() const {
    Keys keys;
    if (appHidden) {
        return keys;
    }
    for (const auto& [key, instances] : holders) {
        // A miniaturized mark may exist for a key nobody holds; it has no effect until the key is
        // held.
        if (!instances.empty() && !miniaturized.contains(key)) {
            keys.insert(key);
        }
    }
    return keys;
}

std::optional<bool> PairingSurfaces::changeFrom(bool before) const {
    const bool after = isVisible();
    return before == after ? std::nullopt : std::optional<bool>(after);
}

std::optional<bool> PairingSurfaces::hold(bool holding, const std::string& key, Instance instance) {
    const bool before = isVisible();
    std::vector<Instance> list;
    if (const auto found = holders.find(key); found != holders.end()) {
        list = found->second;
    }
    // Removing the instance first keeps it from being listed twice, and holding it again moves it
    // to the newest place.
    std::erase(list, instance);
    if (holding) {
        list.push_back(instance);
        if (list.size() > maxInstancesPerKey) {
            // Drops the oldest entries from the front: with 9 in the list, the first goes and 8
            // stay.
            list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(maxInstancesPerKey));
        }
    }
    // No empty list is stored here, so the defaulted comparison does not tell a released key from
    // one never held.
    if (list.empty()) {
        holders.erase(key);
    } else {
        holders[key] = std::move(list);
    }
    return changeFrom(before);
}

std::optional<bool> PairingSurfaces::drop(const Keys& keys) {
    const bool before = isVisible();
    for (const std::string& key : keys) {
        holders.erase(key);
        // The mark goes too, so a key that is held again after a drop does not start out as
        // miniaturized.
        miniaturized.erase(key);
    }
    return changeFrom(before);
}

std::optional<bool> PairingSurfaces::setMiniaturized(const Keys& keys, bool miniaturizedNow) {
    const bool before = isVisible();
    for (const std::string& key : keys) {
        if (miniaturizedNow) {
            miniaturized.insert(key);
        } else {
            miniaturized.erase(key);
        }
    }
    return changeFrom(before);
}

std::optional<bool> PairingSurfaces::setAppHidden(bool hidden) {
    const bool before = isVisible();
    appHidden = hidden;
    return changeFrom(before);
}

double answerGateWait(bool asked, double arrivalSettles, bool slidesIn, bool reduceMotion) {
    // This case comes before the slide check, so slidesIn has no influence on it.
    if (asked && arrivalSettles == 0) {
        return answerGateMinimumWait;
    }
    double wait = answerGateMinimumWait;
    // An infinite settle time would keep the answers locked for ever, so it is ignored like NaN.
    if (std::isfinite(arrivalSettles) && arrivalSettles > 0) {
        wait = std::max(wait, arrivalSettles);
    }
    if (slidesIn) {
        wait = std::max(wait, MacMotion::Plan::make(reduceMotion).arrive.duration());
    }
    return wait;
}

}  // namespace dirida_zurudidor_core
