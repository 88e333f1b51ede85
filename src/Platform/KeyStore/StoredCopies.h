#pragma once

#include <cstdint>
#include <optional>
#include <span>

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

// Which copy a read takes: the open one with the highest stamp (of copies
// stamped alike, or unstamped, the one written last). Nothing when there are
// no copies; needsApproval when every copy is locked, or a locked one may be
// newer than the one taken: its stamp is hidden or higher, or, both being
// unstamped, it was written as late or later (times are whole seconds).
KeyStoreResult<std::optional<std::size_t>> copyToRead(std::span<const ItemCopy> copies);

// Why a write stamped stamp may not be stored beside copies: newerCopy with
// the highest stamp when one is stamped as high or higher, needsApproval when
// one's stamp is hidden (it may be); nothing when it may, and always for a
// write without a stamp, which looks at no copy.
std::optional<KeyStoreError> refusalOfWrite(std::span<const ItemCopy> copies,
                                            std::optional<std::uint64_t> stamp);

}  // namespace platform::keystore
