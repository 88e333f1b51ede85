#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::keystore {

// One stored secret: a service (what the secret is for) and an account (whose
// it is), as a generic password item is named.
struct ItemName {
    std::string service;
    std::string account;
    bool operator==(const ItemName&) const = default;
};

// Where secrets live.
enum class KeyStoreBackend : std::uint8_t {
    secretService,  // the desktop's Secret Service over the session bus (libsecret)
    files,          // 0600 files in a 0700 folder
    memory,         // in this process only, for tests
};

// "Secret Service", "files", "memory".
std::string_view backendName(KeyStoreBackend backend);

// Why a key store operation failed. Failures never change what was stored.
class KeyStoreError {
public:
    // The store is locked: the owner must approve before it may be used. The
    // prompting pass (KeyStore::requestApproval) runs only when the owner asks.
    struct NeedsApproval {
        bool operator==(const NeedsApproval&) const = default;
    };
    // The backend did not answer or refused the request; reason is its message.
    struct Unavailable {
        std::string reason;
        bool operator==(const Unavailable&) const = default;
    };
    // The item's file exists but could not be read (errno value).
    struct Unreadable {
        std::string path;
        int errorNumber;
        bool operator==(const Unreadable&) const = default;
    };
    // A file or folder of the store can be reached by other users, or belongs
    // to another user; nothing is read from or written to it.
    struct InsecurePermissions {
        std::string path;
        std::uint32_t mode;
        bool operator==(const InsecurePermissions&) const = default;
    };
    // The item's file does not hold a whole, intact item.
    struct Corrupt {
        std::string path;
        std::string reason;
        bool operator==(const Corrupt&) const = default;
    };
    // A copy of the item saved with the stamp given or a higher one is stored
    // already (written by another run, or found in another collection):
    // nothing was written over it. stamp is the highest one found.
    struct NewerCopy {
        std::uint64_t stamp;
        bool operator==(const NewerCopy&) const = default;
    };
    // Writing or removing an item failed at operation (errno value); the item
    // stored before is unchanged.
    struct WriteFailed {
        std::string path;
        std::string operation;
        int errorNumber;
        bool operator==(const WriteFailed&) const = default;
    };
    // The item name cannot be stored by this backend (too long for a file name).
    struct InvalidName {
        std::string reason;
        bool operator==(const InvalidName&) const = default;
    };
    // The store cannot be reached from this process at all, however long it
    // waits: the process was started without what the store needs. Only a
    // start that has it can reach the store.
    struct OutOfReach {
        enum class Lacking : std::uint8_t {
            // No session bus, so no Secret Service can be reached.
            sessionBus,
            // No folder for key files (neither XDG_DATA_HOME nor HOME names one).
            keyFolder,
            // No folder for key files, and the Secret Service did not answer
            // on the session bus when the store was chosen: only a new start
            // asks it again.
            keyFolderAndKeyring,
        };
        Lacking lacking;
        std::string reason;
        bool operator==(const OutOfReach&) const = default;
    };
    using Value = std::variant<NeedsApproval, Unavailable, Unreadable, InsecurePermissions, Corrupt,
                               NewerCopy, WriteFailed, InvalidName, OutOfReach>;

    // Why a keyring that took longer than the bus waits for an answer is
    // unavailable: it may still do what it was asked.
    static constexpr std::string_view notInTime = "the keyring did not answer in time";

    static KeyStoreError needsApproval() { return KeyStoreError{NeedsApproval{}}; }
    static KeyStoreError unavailable(std::string reason) {
        return KeyStoreError{Unavailable{std::move(reason)}};
    }
    static KeyStoreError unreadable(std::string path, int errorNumber) {
        return KeyStoreError{Unreadable{std::move(path), errorNumber}};
    }
    static KeyStoreError insecurePermissions(std::string path, std::uint32_t mode) {
        return KeyStoreError{InsecurePermissions{std::move(path), mode}};
    }
    static KeyStoreError corrupt(std::string path, std::string reason) {
        return KeyStoreError{Corrupt{std::move(path), std::move(reason)}};
    }
    static KeyStoreError newerCopy(std::uint64_t stamp) { return KeyStoreError{NewerCopy{stamp}}; }
    static KeyStoreError writeFailed(std::string path, std::string operation, int errorNumber) {
        return KeyStoreError{WriteFailed{std::move(path), std::move(operation), errorNumber}};
    }
    static KeyStoreError invalidName(std::string reason) {
        return KeyStoreError{InvalidName{std::move(reason)}};
    }
    static KeyStoreError outOfReach(OutOfReach::Lacking lacking, std::string reason) {
        return KeyStoreError{OutOfReach{lacking, std::move(reason)}};
    }

    const Value& value() const { return value_; }
    template <class C>
    bool is() const {
        return std::holds_alternative<C>(value_);
    }
    template <class C>
    const C& as() const {
        return std::get<C>(value_);
    }
    // Unavailable because the keyring did not answer in time (rather than
    // because it refused, or could not be reached).
    bool timedOut() const { return is<Unavailable>() && as<Unavailable>().reason == notInTime; }
    // e.g. "key file /home/a/.local/share/vesk-xt/keys/x is readable by others (mode 0644)".
    std::string describe() const;
    bool operator==(const KeyStoreError&) const = default;

private:
    explicit KeyStoreError(Value value) : value_(std::move(value)) {}
    Value value_;
};

template <class T>
using KeyStoreResult = std::expected<T, KeyStoreError>;

// Public words kept with a stamped item beside its secret bytes, never
// secret themselves (a keyring shows them in the clear): for the trusted
// list, the records whose iPad may not have heard it was paired when the
// list was stored, and the iPads forgotten from it, each as hexadecimal
// fingerprints (letters and digits only). An item written without a stamp
// keeps none; one written by an earlier version has none (nothing, as
// against marks that are empty).
struct ItemMarks {
    std::vector<std::string> unsettled;
    std::vector<std::string> forgotten;
    bool operator==(const ItemMarks&) const = default;
};

// Whether every fingerprint of the marks is a word of letters and digits, as
// the stores keep them.
bool marksFit(const ItemMarks& marks);

// An item as stored: its bytes, and the stamp it was written with (nothing
// for an item written without one, or by an earlier version), with its marks.
struct StoredItem {
    std::vector<std::uint8_t> bytes;
    std::optional<std::uint64_t> stamp;
    std::optional<ItemMarks> marks = std::nullopt;
    // Where copies stand apart, the collections (by name) that hold a locked
    // copy which may be newer than this one: its stamp shows only as a hash,
    // or is higher. Only the reader knows whether such a copy can be newer
    // (whether a write may ever have gone there).
    std::vector<std::string> lockedNewer = {};
    bool operator==(const StoredItem&) const = default;
};

// What a store can do without asking its owner, read without prompting.
struct KeyStoreState {
    // Why a new item cannot be stored now.
    enum class Block : std::uint8_t {
        // The collection new items go into is locked.
        locked,
        // There is no collection to store new items in (a Secret Service on an
        // account that never made a login keyring).
        noCollection,
    };
    // Nothing when a new item can be stored now.
    std::optional<Block> blocked;
    // Whether any item of this program is stored, locked ones included.
    bool holdsItems = false;
    // How many items of this program are stored locked: one fewer means a
    // collection that holds some was unlocked, and what it holds may be newer.
    std::size_t lockedItems = 0;
    bool operator==(const KeyStoreState&) const = default;
};

// Keeps a store's change notices coming while it is held; dropping it stops
// them and waits for a notice that is being delivered.
class KeyStoreWatch {
public:
    virtual ~KeyStoreWatch() = default;
};

// A store of small secrets (keys, certificates, the trusted list) that
// outlives the process. Every operation either completes or leaves the
// stored item as it was. Implementations may be called from any thread.
class KeyStore {
public:
    virtual ~KeyStore() = default;

    virtual KeyStoreBackend backend() const = 0;
    // Where the item lives, for messages: its file, or its name in the service.
    virtual std::string locate(const ItemName& name) const = 0;

    // The item; nothing when no such item is stored. Where copies of it stand
    // apart (in two collections of one keyring, or one left by a write cut
    // short), the open one with the highest stamp, naming the collections of
    // locked copies that may be newer still (StoredItem::lockedNewer): the
    // caller knows whether one can be. Only where every copy is locked does
    // it answer needsApproval.
    virtual KeyStoreResult<std::optional<StoredItem>> read(const ItemName& name) = 0;
    // Creates the item or replaces its bytes as one step. With a stamp, the
    // stamp and the marks are kept with the bytes in the same item, and an
    // open copy stored with that stamp or a higher one is never written over
    // (newerCopy): stamps tell a newer copy from an older one wherever copies
    // stand. A locked copy whose stamp cannot be read does not hold a write
    // back: the writer stamps above every stamp ever tried, and the copy it
    // cannot see is read beside the new one, never replaced by it.
    virtual KeyStoreResult<void> write(const ItemName& name, std::span<const std::uint8_t> bytes,
                                       std::optional<std::uint64_t> stamp, const std::optional<ItemMarks>& marks = std::nullopt) = 0;
    // The item's bytes, whatever its stamp.
    KeyStoreResult<std::optional<std::vector<std::uint8_t>>> load(const ItemName& name);
    // write without a stamp.
    KeyStoreResult<void> save(const ItemName& name, std::span<const std::uint8_t> bytes) {
        return write(name, bytes, std::nullopt);
    }
    // Removes the item; removing an item that is not stored succeeds.
    virtual KeyStoreResult<void> erase(const ItemName& name) = 0;
    // The prompting pass: lets the backend ask the owner to unlock the store.
    // Called only when the owner asks for it; the other operations never prompt.
    virtual KeyStoreResult<void> requestApproval() = 0;
    // Whether new items can be stored now and whether any are stored; never prompts.
    virtual KeyStoreResult<KeyStoreState> inspect() = 0;

    // Calls changed, from a thread of the watch's own, whenever what the store
    // hands over without asking may have changed by other means than this
    // program: a keyring unlocked or locked, a keyring service that came back.
    // A notice says only that it is worth looking again (inspect never
    // prompts). Nothing for a store that never changes by itself.
    virtual std::unique_ptr<KeyStoreWatch> watch(std::function<void()> changed) {
        (void)changed;
        return nullptr;
    }
    // Who answers for the store now, so that a change of hands can be told:
    // for the Secret Service, the daemon that owns its name on the session
    // bus (its unique bus name: another keyring program, or the same one
    // started again, answers as another); nothing while none does. A store
    // that cannot change hands answers with its kind. May wait on the bus.
    virtual std::optional<std::string> answering() { return std::string(backendName(backend())); }
    // Writes (save and erase) go only to the store that answers as answerer
    // (as answering() named it): while another answers, or none, they fail
    // unavailable and write nothing. Nothing: they go to whichever answers.
    // Reads go to whichever answers, whatever this says.
    virtual void holdWritesTo(std::optional<std::string> answerer) { (void)answerer; }

    // For the program's end: a requestApproval waiting on a prompt of this
    // store (the keyring's unlock dialog) stops waiting and answers
    // needsApproval, and no later one shows a prompt. A prompt already shown
    // is left with the service that shows it, for the owner to answer or
    // close. May be called from any thread while the store is in use; never
    // waits on the service, never prompts.
    virtual void dismissPrompts() {}

    // Whether this store is noted as the one that holds the keys in use (by
    // an earlier start, or this one). Such a store that is open and holds no
    // item of ours has lost them, or another stands in its place (another
    // provider of the service, a keyring made anew): nothing new is made in
    // it without the owner's word (keysInUseAreMissing).
    virtual bool notedAsHoldingKeys() { return false; }
    // The public fingerprint (hexadecimal, no secret) of the identity noted
    // as the one in use under label, in this store; nothing when none is
    // noted here (a store never noted, or noted by an earlier version, which
    // named only the store). A store that answers with another identity
    // under label answers without the one in use.
    virtual std::optional<std::string> notedIdentity(std::string_view label) {
        (void)label;
        return std::nullopt;
    }
    // Notes this store as the one that holds the keys in use, without naming
    // the identity: an item of ours was found in it locked. Nothing for a
    // store whose choice keeps no note.
    virtual void noteHoldingKeys() {}
    // Notes the identity with this fingerprint as the one in use under label,
    // and this store as the one that holds it. Nothing for a store whose
    // choice keeps no note.
    virtual void noteIdentity(std::string_view label, std::string_view fingerprint) {
        (void)label;
        (void)fingerprint;
    }
    // The public fingerprint of an identity under label found in another
    // store, which the owner chose to pass over for the one in use: it is
    // not offered again. Nothing when none was (or the choice keeps no note).
    virtual std::optional<std::string> passedIdentity(std::string_view label) {
        (void)label;
        return std::nullopt;
    }
    virtual void notePassedIdentity(std::string_view label, std::string_view fingerprint) {
        (void)label;
        (void)fingerprint;
    }

    // Whether a second call may be made while a first one waits (a keyring
    // that answers slowly is asked for two items at once). A store that
    // answers in the order it is called says no (a test's keyring, whose
    // scripted answers must reach the call they are meant for): each call
    // is made after the one before has answered.
    virtual bool takesCallsAtOnce() const { return true; }
};

// Starts call beside the caller's next one, for its result later: on a thread
// of its own where the store takes calls at once, else when the result is
// asked for (after the caller's next call has answered).
template <class Call>
auto callBeside(const KeyStore& store, Call call) {
    return std::async(store.takesCallsAtOnce() ? std::launch::async : std::launch::deferred, std::move(call));
}

// Whether the store noted as holding the keys in use has lost the identity
// under label, asked when it holds no key there: noted so, open, and an
// identity noted under label (other items of ours it may hold, such as a
// trusted list written there by mistake, do not stand for the key); under a
// note of an earlier version, which names no identity, when it holds none of
// our items. A store that is locked, or hides its items while locked, is not
// judged now: it answers needsApproval, as nothing may be decided about it
// (or made in it) before the owner unlocks it. One that has nowhere to keep
// items is not judged either (nothing can be made there). Never prompts.
KeyStoreResult<bool> keysInUseAreMissing(KeyStore& store, std::string_view label);

}  // namespace platform::keystore
