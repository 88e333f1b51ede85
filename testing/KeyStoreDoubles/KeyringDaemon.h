#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/KeyStoreDoubles/KeyStoreNames.h"
#include "Platform/KeyStore/StoredCopies.h"
#include "testing/KeyStoreDoubles/KeyringFolder.h"
#include "testing/KeyStoreDoubles/Notices.h"

namespace key_store_doubles {

// One keyring program (a Secret Service daemon) as this program's store of
// it sees it, for tests of what keeps the trusted list. At its start it reads
// its folder into memory: a collection whose password is given opens, the
// others stay locked and show their items' stamps only as hashes until
// unlocked (a collection locked after it was read keeps them readable).
// From then on it answers from its own copy and writes every change it makes
// back to the folder, so a second daemon started on the same folder, or one
// started on a restored folder, answers with what it read: an older copy.
//
// It follows the rules of the Secret Service store: copies of an item in
// several collections weighed by their stamps (a locked one that may be
// newer waits for the owner), a stamped write refused over a copy as high or
// one whose stamp is hidden, stored in the default collection with the older
// copies there removed; an unstamped write replaces a copy of the default
// collection. And what a daemon on a slow bus does: a call can time out, its
// work done or not. Every call is counted.
class KeyringDaemon final : public KeyStore {
public:
    enum class Operation : std::uint8_t { read, write, erase, requestApproval, inspect };

    // A daemon started on folder, answering on the bus as name.
    KeyringDaemon(std::shared_ptr<KeyringFolder> folder, std::string name);

    KeyStoreBackend backend() const override { return KeyStoreBackend::secretService; }
    std::string locate(const ItemName& name) const override;
    KeyStoreResult<std::optional<StoredItem>> read(const ItemName& name) override;
    KeyStoreResult<void> write(const ItemName& name, std::span<const std::uint8_t> bytes,
                               std::optional<std::uint64_t> stamp,
                               const std::optional<platform::keystore::ItemMarks>& marks = std::nullopt) override;
    // Removes every copy; none while one is locked (needsApproval).
    KeyStoreResult<void> erase(const ItemName& name) override;
    // Unlocks the default collection and every collection that holds a
    // locked item when the owner's answer (setApprovalAnswer) is yes.
    KeyStoreResult<void> requestApproval() override;
    // The default collection missing or locked; whether any item is held,
    // and how many are locked.
    KeyStoreResult<KeyStoreState> inspect() override;
    // Notices come from the thread that changes the daemon: a collection
    // locked or unlocked, an item written or removed.
    std::unique_ptr<KeyStoreWatch> watch(std::function<void()> changed) override;
    // The daemon's name on the bus.
    std::optional<std::string> answering() override { return name_; }
    // Writes held to another daemon fail unavailable, reaching none.
    void holdWritesTo(std::optional<std::string> answerer) override;
    // Later prompting passes answer needsApproval.
    void dismissPrompts() override;

    // What the desktop does by other means than this program.
    void lock(const std::string& collection);
    void unlock(const std::string& collection);
    void makeDefault(std::optional<std::string> collection);
    // What the owner answers to the prompting pass; no by default.
    void setApprovalAnswer(bool approves);
    // The next call (of any operation) fails unavailable, "the keyring did not
    // answer in time"; with applied, the daemon does what it was asked all
    // the same (it answered after the bus gave up waiting).
    void timeOutNext(bool applied);
    // The next write is checked as it is asked, and answered "did not answer
    // in time", but done only when landHeld says (a daemon that answered
    // after the bus gave up waiting, or after the program that asked ended):
    // it then replaces only a copy of the default collection with the same
    // stamp, as a write stored whole with the same attributes does, and
    // stands beside any other.
    void holdNextWrite();
    // Does the writes held, in the order asked; how many.
    std::size_t landHeld();
    // How many writes are held.
    std::size_t held() const;
    // No time-out nor hold is due for the next call any more.
    void calm();
    // Whether a new item could not be stored now (no default collection, or
    // it is locked); not counted as a call.
    bool cannotKeepItems() const;
    // Whether the collection is there and locked; not counted as a call.
    bool isLocked(const std::string& collection) const;

    // How often operation was called, failed calls included.
    std::size_t calls(Operation operation) const;
    // What the daemon holds in memory now, by collection, read without
    // counting as a call.
    std::map<std::string, std::vector<KeyringFolder::Item>> holding() const;

private:
    struct Collection {
        std::vector<KeyringFolder::Item> items;
        bool locked = false;
        // Locked since the daemon read it from disk: its items' attributes
        // show only as hashes, and their times as 0.
        bool hidesStamps = false;
    };
    struct Copy {
        std::string collection;
        std::size_t at;
    };
    // The copies of an item: where each is, and how each shows.
    struct Copies {
        std::vector<Copy> where;
        std::vector<platform::keystore::ItemCopy> shown;
    };

    // Counts the call and gives its time-out, if one is due: whether the
    // work is done all the same. Holds mutex_.
    std::optional<bool> enter(Operation operation);
    // Runs a call that may change the daemon: counted, held writes refused,
    // a time-out given; watches told of what it did.
    template <class Work>
    KeyStoreResult<void> change(Operation operation, bool writes, Work work);
    // Holds mutex_.
    Copies copiesOf(const ItemName& name) const;
    KeyStoreResult<void> writeHeld(const ItemName& name, std::span<const std::uint8_t> bytes,
                                   std::optional<std::uint64_t> stamp, const std::optional<platform::keystore::ItemMarks>& marks);
    KeyStoreResult<void> eraseHeld(const ItemName& name);
    KeyStoreResult<void> approveHeld();
    // Sends every watch a notice; without mutex_ held.
    void announce();

    std::shared_ptr<KeyringFolder> folder_;
    const std::string name_;
    mutable std::mutex mutex_;
    std::map<std::string, Collection> collections_;
    std::optional<std::string> default_;
    std::optional<std::string> heldTo_;
    bool approves_ = false;
    bool ending_ = false;
    // Set by timeOutNext: whether the timed-out call is done all the same.
    std::optional<bool> timeOut_;
    // Set by holdNextWrite; and the writes held, to be done later.
    bool holdNext_ = false;
    struct HeldWrite {
        ItemName name;
        std::vector<std::uint8_t> bytes;
        std::optional<std::uint64_t> stamp;
        std::optional<platform::keystore::ItemMarks> marks;
    };
    std::vector<HeldWrite> held_;
    std::array<std::size_t, 5> calls_{};
    Notices notices_;
};

}  // namespace key_store_doubles
