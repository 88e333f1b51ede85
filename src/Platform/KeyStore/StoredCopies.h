#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Platform/KeyStore/KeyStore.h"

namespace platform::keystore {

// One copy of an item where a keyring holds several (in several collections,
// or one left by a write cut short), as it shows without its secret.
struct ItemCopy {
    // What the copy shows of its stamp.
    enum class Stamp : std::uint8_t {
        // Written without one (by an earlier version, or unstamped).
        none,
        // The stamp is value.
        shown,
        // Shown only as a hash: the copy's collection is locked and was read
        // from disk so.
        hidden,
    };
    bool locked = false;
    Stamp stamp = Stamp::none;
    std::uint64_t value = 0;
    // When it was written last, in whole seconds of the keyring's clock.
    std::uint64_t modified = 0;

    // Where copies are weighed, an unstamped copy counts as stamp 0.
    std::uint64_t rank() const { return stamp == Stamp::shown ? value : 0; }
};

// Which copy a read takes, and which locked copies may be newer than it.
struct CopyChoice {
    // The open copy with the highest stamp (of copies stamped alike, or
    // unstamped, the one written last).
    std::size_t taken = 0;
    // The locked copies that may be newer than the one taken: a stamp that
    // is hidden or higher, or, both being unstamped, written as late or later
    // (times are whole seconds). Whether one can be is the reader's to know.
    std::vector<std::size_t> lockedNewer;
    bool operator==(const CopyChoice&) const = default;
};

// Nothing when there are no copies; needsApproval when every copy is locked.
KeyStoreResult<std::optional<CopyChoice>> copyToRead(std::span<const ItemCopy> copies);

// Why a write stamped stamp may not be stored beside copies: newerCopy with
// the highest stamp when one shows a stamp as high or higher; nothing when it
// may, and always for a write without a stamp, which looks at no copy. A
// copy whose stamp is hidden does not hold the write back: the writer stamps
// above every stamp ever tried, and the copy stays beside the new one.
std::optional<KeyStoreError> refusalOfWrite(std::span<const ItemCopy> copies,
                                            std::optional<std::uint64_t> stamp);

}  // namespace platform::keystore
