#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/KeyStore/KeyStoreNote.h"

namespace platform::keystore {

// The notes of the trusted lists in this process's memory, where no note file
// is kept (tests, and tools that run apart from the program): they outlive
// each start of a receiver made over the same object, as the note file does,
// and keep the same rules (a reserved stamp is never given back).
class MemoryListNotes final : public ListNotes {
public:
    ListNote read(std::string_view account) override {
        const std::lock_guard lock(mutex_);
        const auto found = notes_.find(account);
        return found != notes_.end() ? found->second : ListNote{};
    }
    std::expected<void, std::string> write(std::string_view account, const ListNote& note) override {
        const std::lock_guard lock(mutex_);
        ListNote written = note;
        if (const auto found = notes_.find(account);
            found != notes_.end() && note.identity && found->second.identity == note.identity) {
            written.reserved = std::max(written.reserved, found->second.reserved);
            written.ceiling = std::max(written.ceiling, found->second.ceiling);
        }
        written.reserved = std::max(written.reserved, written.stamp);
        if (!written.identity) {
            written.stamp = 0;
            written.reserved = 0;
            written.ceiling = 0;
            written.stored.clear();
            written.rebuilt = false;
            written.forgotten.clear();
        }
        notes_.insert_or_assign(std::string(account), std::move(written));
        return {};
    }
    Reservation reserve(std::string_view account, std::string_view identity, std::uint64_t atLeast) override {
        const std::lock_guard lock(mutex_);
        auto& note = notes_[std::string(account)];
        if (note.identity != identity) {
            note = ListNote{};
            note.identity = std::string(identity);
        }
        note.reserved = std::max({note.reserved, note.stamp, atLeast}) + 1;
        return Reservation{note.reserved, std::nullopt};
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, ListNote, std::less<>> notes_;
};

}  // namespace platform::keystore
