#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/KeyStore/KeyStore.h"

namespace platform::keystore {

// The note of where this computer's keys in use are kept, beside the key
// folder ($XDG_DATA_HOME/vesk-xt/key-store, no secret): the store that holds
// them on its first line, then the public fingerprint of each identity in
// use there ("identity <label> <fingerprint>"), and of each record of a
// trusted list there whose iPad may not have heard it was paired ("unsettled
// <account> <fingerprint>"), and the stamp each trusted list was stored with
// last ("list <account> <identity fingerprint> <stamp>"), and whether it
// was made again after a loss ("rebuilt <account> <identity fingerprint>",
// with "forgotten <account> <fingerprint>" for each iPad forgotten since). A
// note of an
// earlier version names only the store. It is what tells the identity in use
// from another one a store may answer with, and a trusted list stored last
// from an older copy, at a start and while the program runs.

using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Where the note is; nothing when no folder for key files is known.
std::optional<std::filesystem::path> keyStoreNotePath(const EnvironmentLookup& environment);
// The store noted last ("Secret Service", "files"); empty when none was.
std::string notedBackend(const std::filesystem::path& note);

// How an identity found in the store noted as holding the keys stands to the
// one noted there.
enum class IdentityStanding : std::uint8_t {
    // It is the one in use.
    inUse,
    // Another one: it is not used without the owner's word.
    other,
    // None is noted (a first start, or a note of an earlier version): it
    // becomes the one in use.
    unnoted,
};
IdentityStanding standing(const std::optional<std::string>& noted, std::string_view found);

// A chosen store that notes itself as the one holding the keys in use once
// one of its items is stored or found, and notes the identity in use there
// (noteIdentity): from then on, the next start keeps it whatever state it is
// in then (a keyring that is locked, or does not answer, is waited for; key
// files beside it are not taken for the keys in use). Choosing a store notes
// nothing: a start that could not reach the store of the keys in use and
// made nothing changes nothing for the next one. A note that cannot be
// written is logged as a warning, once, and tried again at the next item.
class NotingStore final : public KeyStore {
public:
    // The store stands for backend (the Secret Service, or the key files).
    // notesOnRead: an item found by a read notes the store as holding the
    // keys; without it only a write or an identity noted does.
    NotingStore(std::unique_ptr<KeyStore> store, KeyStoreBackend backend, std::filesystem::path note,
                std::function<void(std::string_view)> log, bool notesOnRead = true);

    KeyStoreBackend backend() const override { return backend_; }
    std::string locate(const ItemName& name) const override { return store_->locate(name); }
    KeyStoreResult<std::optional<StoredItem>> read(const ItemName& name) override;
    KeyStoreResult<void> write(const ItemName& name, std::span<const std::uint8_t> bytes,
                               std::optional<std::uint64_t> stamp,
                               const std::optional<platform::keystore::ItemMarks>& marks = std::nullopt) override;
    KeyStoreResult<void> erase(const ItemName& name) override { return store_->erase(name); }
    KeyStoreResult<void> requestApproval() override { return store_->requestApproval(); }
    KeyStoreResult<KeyStoreState> inspect() override { return store_->inspect(); }
    std::unique_ptr<KeyStoreWatch> watch(std::function<void()> changed) override {
        return store_->watch(std::move(changed));
    }
    std::optional<std::string> answering() override { return store_->answering(); }
    void holdWritesTo(std::optional<std::string> answerer) override {
        store_->holdWritesTo(std::move(answerer));
    }
    void dismissPrompts() override { store_->dismissPrompts(); }
    bool notedAsHoldingKeys() override;
    std::optional<std::string> notedIdentity(std::string_view label) override;
    void noteIdentity(std::string_view label, std::string_view fingerprint) override;
    std::optional<std::string> passedIdentity(std::string_view label) override;
    void notePassedIdentity(std::string_view label, std::string_view fingerprint) override;

    // Items of ours were seen in the store (by the start-up choice's look, or
    // found locked by a read).
    void noteHoldingKeys() override { note(); }

private:
    void note();
    void say(const std::string& line) const;

    std::unique_ptr<KeyStore> store_;
    KeyStoreBackend backend_;
    std::filesystem::path note_;
    std::function<void(std::string_view)> log_;
    bool notesOnRead_;
    std::mutex mutex_;
    bool noted_ = false;
    bool changeTold_ = false;
    bool failureTold_ = false;
    bool identityFailureTold_ = false;
};

// What this computer notes of one trusted list beside its keys (no secret).
struct ListNote {
    // The identity (public fingerprint, hexadecimal) whose list was stored
    // last, and the stamp it was stored with; nothing when none was noted.
    std::optional<std::string> identity;
    std::uint64_t stamp = 0;
    // The records of the list whose iPad may not have heard it was paired
    // (public fingerprints, hexadecimal), in the order noted.
    std::vector<std::string> unsettled;
    // The highest stamp a write of the identity's list was ever tried with:
    // reserved before the write is sent, so that no later write, in this run
    // or the next, takes it again. Never lowered by a write of the note.
    std::uint64_t reserved = 0;
    // The list stored last, in its binary form, so that a start that finds a
    // newer one can say what changed since; empty when none is noted.
    std::vector<std::uint8_t> stored;
    // The note was made again after it was lost, over a list it did not know:
    // its stamps and those of a list stored before the loss come from two
    // sequences, and cannot order the two lists. Kept until a start has merged
    // the list of the other sequence, with the iPads forgotten since (public
    // fingerprints, hexadecimal), so that the merge leaves them out.
    bool rebuilt = false;
    std::vector<std::string> forgotten{};
    // The highest stamp a run may give a write whose reservation it could
    // not note (a full disk): noted at the run's start, so that the next run
    // stamps above every write this one may have sent. Never lowered by a
    // write of the note.
    std::uint64_t ceiling = 0;
    bool operator==(const ListNote&) const = default;
};

// A stamp reserved for a write of a list, and why it could not be noted,
// when it could not (it is given all the same, above every stamp known).
struct Reservation {
    std::uint64_t stamp = 0;
    std::optional<std::string> failure;
    bool operator==(const Reservation&) const = default;
};

// Where the notes of the trusted lists are kept, by account. Noting never
// waits on a keyring. Callable from any thread.
class ListNotes {
public:
    virtual ~ListNotes() = default;
    // What is noted of account's list; an empty note when nothing is.
    virtual ListNote read(std::string_view account) = 0;
    // Replaces what is noted of account's list as one step, keeping the
    // stamp noted as reserved for the same identity where it is higher; why
    // it could not be, when it could not (the note before stays).
    virtual std::expected<void, std::string> write(std::string_view account, const ListNote& note) = 0;
    // Reserves the next stamp of the list of identity under account, in one
    // step with every other writer of the note: one above every stamp noted
    // as stored or reserved for it and above atLeast, noted as reserved
    // before it is returned.
    virtual Reservation reserve(std::string_view account, std::string_view identity, std::uint64_t atLeast) = 0;
};

// The notes of the trusted lists in the note beside the key folder, whose
// other lines (the store, the identities) they keep as they are.
class FileListNotes final : public ListNotes {
public:
    explicit FileListNotes(std::filesystem::path note) : note_(std::move(note)) {}

    ListNote read(std::string_view account) override;
    std::expected<void, std::string> write(std::string_view account, const ListNote& note) override;
    Reservation reserve(std::string_view account, std::string_view identity, std::uint64_t atLeast) override;

private:
    std::filesystem::path note_;
};

}  // namespace platform::keystore
