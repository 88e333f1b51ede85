#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Preferences/ChangeNotices.h"
#include "Platform/Preferences/Preferences.h"
#include "Platform/Preferences/PreferencesDocument.h"

namespace platform::preferences {

// Preferences held in memory, for tests: the same checks and notices as the
// file, without a file. writeFromOutside() plays another process.
class MemoryPreferences final : public Preferences {
public:
    MemoryPreferences() = default;
    explicit MemoryPreferences(ValueMap values) : values_(std::move(values)) {}

    std::optional<Value> value(std::string_view key) override;
    PreferencesResult set(std::string_view key, Value value) override;
    PreferencesResult remove(std::string_view key) override;
    std::vector<std::string> refresh() override;
    std::uint64_t observe(ChangeHandler handler) override;
    void unobserve(std::uint64_t token) override;

    // Another process stores (or, with no value, removes) a key; reads see it at
    // once and the next refresh() reports it. Any value is taken, checked or not,
    // as a hand-edited file could hold it.
    void writeFromOutside(std::string_view key, std::optional<Value> value);
    // Every later set() and remove() fails with writeFailed and changes nothing.
    void failWrites(bool failing);

    ValueMap snapshot();

private:
    std::mutex mutex_;
    ValueMap values_;
    ChangeNotices notices_;
    bool failing_ = false;
};

}  // namespace platform::preferences
