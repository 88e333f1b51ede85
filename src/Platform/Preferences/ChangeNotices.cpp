/*
 * Gathers changed keys and tells observers in two steps: take moves the pending keys and copies
 * the handlers into a Notice, and deliver runs them. The copies let handlers add or remove
 * observers during delivery.
 */
#include "Platform/Preferences/ChangeNotices.h"

#include <algorithm>

namespace platform::preferences {

std::vector<std::string> ChangeNotices::Notice::deliver() const {
    for (const Preferences::ChangeHandler& handler : handlers) {
        handler(keys);
    }
    return keys;
}

std::uint64_t ChangeNotices::observe(Preferences::ChangeHandler handler) {
    const std::uint64_t token = nextToken_++;
    observers_.emplace(token, std::move(handler));
    return token;
}

void ChangeNotices::unobserve(std::uint64_t token) {
    observers_.erase(token);
}

ChangeNotices::Notice ChangeNotices::take() {
    Notice notice;
    notice.keys.swap(pending_);
    // unique drops only neighbouring repeats, so b, a, b must be sorted first to become a, b.
    std::sort(notice.keys.begin(), notice.keys.end());
    notice.keys.erase(std::unique(notice.keys.begin(), notice.keys.end()), notice.keys.end());
    if (!notice.keys.empty()) {
        for (const auto& [token, handler] : observers_) {
            notice.handlers.push_back(handler);
        }
    }
    return notice;
}

}  // namespace platform::preferences
