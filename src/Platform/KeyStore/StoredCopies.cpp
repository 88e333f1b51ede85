/*
 * Weighs the copies of one item by what they show without their secrets. copyToRead first finds
 * the best open copy with newer, then measures the locked copies against it with mayBeNewer;
 * refusalOfWrite compares shown stamps alone. No state is kept between calls, and a chosen copy is
 * named by its index in the span.
 */
#include "Platform/KeyStore/StoredCopies.h"

namespace platform::keystore {

namespace {

// Whether copy stands for a later store of the item than than.
bool newer(const ItemCopy& copy, const ItemCopy& than) {
    if (copy.rank() != than.rank()) {
        return copy.rank() > than.rank();
    }
    return copy.modified > than.modified;
}

// Whether a locked copy may be newer than the open one taken.
bool mayBeNewer(const ItemCopy& locked, const ItemCopy& taken) {
    if (locked.stamp == ItemCopy::Stamp::hidden || locked.rank() > taken.rank()) {
        return true;
    }
    // An unstamped copy and one stamped 0 both rank 0, yet times are compared only when neither
    // has a stamp. Equal seconds leave the order open, hence >=.
    return locked.stamp == ItemCopy::Stamp::none && taken.stamp == ItemCopy::Stamp::none &&
           locked.modified >= taken.modified;
}

}  // namespace

KeyStoreResult<std::optional<CopyChoice>> copyToRead(std::span<const ItemCopy> copies) {
    std::optional<std::size_t> taken;
    for (std::size_t at = 0; at < copies.size(); ++at) {
        if (!copies[at].locked && (!taken || newer(copies[at], copies[*taken]))) {
            taken = at;
        }
    }
    if (!taken) {
        if (copies.empty()) {
            return std::nullopt;
        }
        return std::unexpected(KeyStoreError::needsApproval());
    }
    CopyChoice choice{*taken, {}};
    for (std::size_t at = 0; at < copies.size(); ++at) {
        if (copies[at].locked && mayBeNewer(copies[at], copies[*taken])) {
            choice.lockedNewer.push_back(at);
        }
    }
    return choice;
}

std::optional<KeyStoreError> refusalOfWrite(std::span<const ItemCopy> copies,
                                            std::optional<std::uint64_t> stamp) {
    if (!stamp) {
        return std::nullopt;
    }
    std::optional<std::uint64_t> highest;
    // With stamps 5 and 9 stored, a write stamped 5 is refused with 9.
    for (const ItemCopy& copy : copies) {
        if (copy.stamp == ItemCopy::Stamp::shown && copy.value >= *stamp &&
            (!highest || copy.value > *highest)) {
            highest = copy.value;
        }
    }
    if (highest) {
        return KeyStoreError::newerCopy(*highest);
    }
    return std::nullopt;
}

}  // namespace platform::keystore
