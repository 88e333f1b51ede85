#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace key_store_doubles {

// The unsettled records a test key store notes beside its items, as the note
// file does for the program's stores: kept by account, whatever the store holds.
class UnsettledNotes {
public:
    std::vector<std::string> of(std::string_view account) const {
        const std::lock_guard lock(mutex_);
        const auto found = notes_.find(account);
        return found != notes_.end() ? found->second : std::vector<std::string>{};
    }
    void set(std::string_view account, const std::vector<std::string>& fingerprints) {
        const std::lock_guard lock(mutex_);
        if (fingerprints.empty()) {
            if (const auto found = notes_.find(account); found != notes_.end()) {
                notes_.erase(found);
            }
            return;
        }
        notes_.insert_or_assign(std::string(account), fingerprints);
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<std::string>, std::less<>> notes_;
};

}  // namespace key_store_doubles
