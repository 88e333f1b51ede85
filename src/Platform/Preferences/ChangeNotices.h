#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Platform/Preferences/Preferences.h"

namespace platform::preferences {

// The observers of a preferences store and the keys changed from outside that
// they have not heard of yet. Not locked itself: its owner locks around it and
// delivers a Notice after letting go of the lock.
class ChangeNotices {
public:
    struct Notice {
        std::vector<std::string> keys;
        std::vector<Preferences::ChangeHandler> handlers;

        // Calls every handler with the keys; returns the keys.
        std::vector<std::string> deliver() const;
    };

    std::uint64_t observe(Preferences::ChangeHandler handler);
    void unobserve(std::uint64_t token);
    void note(std::string key) { pending_.push_back(std::move(key)); }
    std::vector<std::string>& pending() { return pending_; }
    // The pending keys, sorted and each once, with the handlers to tell; no
    // handlers when no key is pending.
    Notice take();

private:
    std::vector<std::string> pending_;
    std::map<std::uint64_t, Preferences::ChangeHandler> observers_;
    std::uint64_t nextToken_ = 1;
};

}  // namespace platform::preferences
