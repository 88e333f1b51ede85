#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/KeyStore/MemoryListNotes.h"

namespace key_store_doubles {

// The note beside the keys for tests that outlive several starts of the
// program over it, as the note file does, with the note file's rules (a stamp
// reserved is never given back): writes can fail as on a full disk (from now
// on, or after a few more; a reservation that cannot be noted still gives its
// stamp, with why), the note can be lost as a reset data folder loses it, and
// each start can be handed a window onto it (through) that the test closes
// when that start's program is gone, so that nothing it still runs reaches
// the note afterwards. Callable from any thread.
class ScriptedListNotes final : public platform::keystore::ListNotes {
public:
    using ListNote = platform::keystore::ListNote;
    using Reservation = platform::keystore::Reservation;

    static constexpr std::string_view full = "the note could not be written (no space left on device)";

    ListNote read(std::string_view account) override { return notes()->read(account); }
    std::expected<void, std::string> write(std::string_view account, const ListNote& note) override {
        if (failing()) {
            return std::unexpected(std::string(full));
        }
        return notes()->write(account, note);
    }
    Reservation reserve(std::string_view account, std::string_view identity, std::uint64_t atLeast) override {
        if (failing()) {
            // Nothing is noted: the stamp is one above what the note holds.
            {
                const std::lock_guard lock(mutex_);
                ++unnoted_;
            }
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
    // Every account's note is gone.
    void lose() {
        const std::lock_guard lock(mutex_);
        notes_ = std::make_shared<platform::keystore::MemoryListNotes>();
    }
    // How many writes and reservations were asked for, failed ones included.
    std::size_t writes() const {
        const std::lock_guard lock(mutex_);
        return writes_;
    }
    // How many reservations could not be noted.
    std::size_t unnotedReservations() const {
        const std::lock_guard lock(mutex_);
        return unnoted_;
    }

    // One start's window onto the note: it reads and writes the note until
    // closed, and then reaches nothing (its writes fail, its reads find an
    // empty note).
    class Window final : public platform::keystore::ListNotes {
    public:
        explicit Window(std::shared_ptr<ScriptedListNotes> notes) : notes_(std::move(notes)) {}
        ListNote read(std::string_view account) override {
            const auto notes = open();
            return notes ? notes->read(account) : ListNote{};
        }
        std::expected<void, std::string> write(std::string_view account, const ListNote& note) override {
            const auto notes = open();
            if (!notes) {
                return std::unexpected(std::string("the program that wrote this is gone"));
            }
            return notes->write(account, note);
        }
        Reservation reserve(std::string_view account, std::string_view identity, std::uint64_t atLeast) override {
            const auto notes = open();
            if (!notes) {
                return {atLeast + 1, std::string("the program that wrote this is gone")};
            }
            return notes->reserve(account, identity, atLeast);
        }
        void close() {
            const std::lock_guard lock(mutex_);
            notes_.reset();
        }

    private:
        std::shared_ptr<ScriptedListNotes> open() {
            const std::lock_guard lock(mutex_);
            return notes_;
        }
        std::mutex mutex_;
        std::shared_ptr<ScriptedListNotes> notes_;
    };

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
    std::size_t unnoted_ = 0;
};

}  // namespace key_store_doubles
