#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/KeyStore/MemoryListNotes.h"

namespace key_store_doubles {

// The notes of the trusted lists in memory, whose writes a test can make
// fail as on a full disk: a write that fails keeps the note before, and a
// reservation that cannot be noted still gives its stamp with why.
class FailingListNotes final : public platform::keystore::ListNotes {
public:
    platform::keystore::ListNote read(std::string_view account) override { return notes()->read(account); }
    std::expected<void, std::string> write(std::string_view account,
                                           const platform::keystore::ListNote& note) override {
        if (failing()) {
            return std::unexpected(std::string(full));
        }
        return notes()->write(account, note);
    }
    platform::keystore::Reservation reserve(std::string_view account, std::string_view identity,
                                            std::uint64_t atLeast) override {
        if (failing()) {
            // Nothing is noted: the stamp is one above what the note holds.
            const auto noted = notes()->read(account);
            const std::uint64_t above = noted.identity == identity ? std::max(noted.reserved, noted.stamp) : 0;
            return {std::max(above, atLeast) + 1, std::string(full)};
        }
        return notes()->reserve(account, identity, atLeast);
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
    // How many writes and reservations were asked for, failed ones included.
    std::size_t writes() const {
        const std::lock_guard lock(mutex_);
        return writes_;
    }
    // The note lost, as a reset data folder loses it.
    void lose() {
        const std::lock_guard lock(mutex_);
        notes_ = std::make_shared<platform::keystore::MemoryListNotes>();
    }

    static constexpr std::string_view full = "the note could not be written (no space left on device)";

private:
    std::shared_ptr<platform::keystore::MemoryListNotes> notes() {
        const std::lock_guard lock(mutex_);
        return notes_;
    }
    bool failing() {
        const std::lock_guard lock(mutex_);
        ++writes_;
        if (failAfter_ && (*failAfter_)-- == 0) {
            failWrites_ = true;
            failAfter_.reset();
        }
        return failWrites_;
    }

    mutable std::mutex mutex_;
    std::shared_ptr<platform::keystore::MemoryListNotes> notes_ =
        std::make_shared<platform::keystore::MemoryListNotes>();
    bool failWrites_ = false;
    std::optional<std::size_t> failAfter_;
    std::size_t writes_ = 0;
};

}  // namespace key_store_doubles
