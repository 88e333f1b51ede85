#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/KeyStoreDoubles/KeyStoreNames.h"

namespace key_store_doubles {

// What a keyring program keeps on disk (its keyrings folder): collections by
// name, each with its items and whether its password is given when a daemon
// starts on the folder (the login keyring, opened at login) or not (it is
// read locked, and shows its items' attributes only as hashes until it is
// unlocked); and which collection is the default. A folder can be handed to
// several daemons, and a test can take its contents and put them back (a
// restored folder). Callable from any thread.
class KeyringFolder {
public:
    struct Item {
        ItemName name;
        std::vector<std::uint8_t> bytes;
        std::optional<std::uint64_t> stamp;
        // When it was written last, by the machine's clock (tick).
        std::uint64_t modified = 0;
        std::optional<platform::keystore::ItemMarks> marks;
        bool operator==(const Item&) const = default;
    };
    struct Collection {
        // One collection may hold several copies of an item (an unstamped
        // copy beside a stamped one, written by another program).
        std::vector<Item> items;
        bool passwordGiven = true;
        bool operator==(const Collection&) const = default;
    };
    struct Contents {
        std::map<std::string, Collection> collections;
        // Nothing: there is no default collection (an account that never
        // made a login keyring).
        std::optional<std::string> defaultCollection;
        bool operator==(const Contents&) const = default;
    };

    // An open "login" collection, the default, holding nothing.
    KeyringFolder();
    explicit KeyringFolder(Contents contents);

    // What the folder holds now (a snapshot), and all of it replaced (a
    // snapshot put back, as a restored folder).
    Contents contents() const;
    void restore(Contents contents);

    // The set-up a test makes on disk, before a daemon starts on the folder.
    // Adds a collection (or sets whether its password is given).
    void addCollection(const std::string& name, bool passwordGiven);
    // Stores a copy straight into collection (made when missing), stamped
    // modified now; another program's write, or one of an earlier version
    // (no marks), or a copy of one of ours taken with its attributes (marks).
    void put(const std::string& collection, const ItemName& name, std::vector<std::uint8_t> bytes,
             std::optional<std::uint64_t> stamp, std::optional<platform::keystore::ItemMarks> marks = std::nullopt);
    void setDefault(std::optional<std::string> collection);

    // What a daemon writes back: a collection's items as it holds them now
    // (whether its password is given at login is the desktop's, not the
    // daemon's), and which collection is the default.
    void writeItems(const std::string& collection, const std::vector<Item>& items);
    void writeDefault(std::optional<std::string> collection);

    // The machine's clock, in whole seconds: one later at each call, for
    // every folder and daemon of the process.
    static std::uint64_t tick();
    // Sets the clock back to where it starts, for a test that replays a run
    // of several folders and daemons from its beginning.
    static void restartClock();

private:
    mutable std::mutex mutex_;
    Contents contents_;
};

}  // namespace key_store_doubles
