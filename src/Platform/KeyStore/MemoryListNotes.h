#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/KeyStore/KeyStoreNote.h"

namespace platform::keystore {

// The notes of the trusted lists in this process's memory, where no note file
// is kept (tests, and tools that run apart from the program): they outlive
// each start of a receiver made over the same object, as the note file does.
// Tests can make writes fail, as on a full disk.
class MemoryListNotes final : public ListNotes {
public:
    ListNote read(std::string_view account) override {
        const std::lock_guard lock(mutex_);
        const auto found = notes_.find(account);
        return found != notes_.end() ? found->second : ListNote{};
    }
    std::expected<void, std::string> write(std::string_view account,
                                           const ListNote& note) override {
        const std::lock_guard lock(mutex_);
        ++writes_;
        if (failAfter_ && (*failAfter_)-- == 0) {
            failWrites_ = true;
            failAfter_.reset();
        }
        if (failWrites_) {
            return std::unexpected(std::string("the note could not be written (no space left on device)"));
        }
        notes_.insert_or_assign(std::string(account), note);
        return {};
    }

    // Every later write fails and keeps the note before, until set false.
    void failWrites(bool fail) {
        const std::lock_guard lock(mutex_);
        failWrites_ = fail;
        failAfter_.reset();
    }
    // The disk fills after count more writes: those succeed, the rest fail.
    void failAfter(std::size_t count) {
        const std::lock_guard lock(mutex_);
        failAfter_ = count;
    }
    std::size_t writes() const {
        const std::lock_guard lock(mutex_);
        return writes_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, ListNote, std::less<>> notes_;
    bool failWrites_ = false;
    std::optional<std::size_t> failAfter_;
    std::size_t writes_ = 0;
};

}  // namespace platform::keystore
