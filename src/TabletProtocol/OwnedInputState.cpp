/*
 * Tracks proximity, at most one contact and up to sixteen held keys, and turns whatever is still
 * held into a list of releases. apply visits a transition, refuses it before any write if the
 * current state does not permit it, and otherwise changes a single member. releaseAll reads those
 * same members, so its list matches what the accepted transitions left held.
 */
#include "TabletProtocol/OwnedInputState.h"

#include <type_traits>

#include "Base/CaseText.h"

namespace tablet_protocol {
namespace {

std::uint16_t keyBit(std::uint8_t key) {
    // Key 3 gives 8. The key must be below keyCount: for 16 the bit lies outside the 16-bit result
    // and the cast leaves 0, so such a key would look as if it were not held.
    return static_cast<std::uint16_t>(1u << key);
}

std::string withValue(const char* name, std::uint64_t value) {
    return base::CaseText(name).value(value).str();
}

}  // namespace

std::string OwnedInputState::Transition::describe() const {
    return std::visit(
        [](const auto& value) -> std::string {
            using C = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<C, ContactBegan>) {
                return withValue("contactBegan", value.strokeID);
            } else if constexpr (std::is_same_v<C, ContactEnded>) {
                return withValue("contactEnded", value.strokeID);
            } else if constexpr (std::is_same_v<C, KeyDown>) {
                return withValue("keyDown", value.key);
            } else if constexpr (std::is_same_v<C, KeyUp>) {
                return withValue("keyUp", value.key);
            } else if constexpr (std::is_same_v<C, ProximityEntered>) {
                return "proximityEntered";
            } else {
                // Checked at compile time, so a further alternative in Case fails to build here
                // instead of being logged as an exit.
                static_assert(std::is_same_v<C, ProximityExited>);
                return "proximityExited";
            }
        },
        case_);
}

std::string OwnedInputState::Release::describe() const {
    return std::visit(
        [](const auto& value) -> std::string {
            using C = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<C, LiftContact>) {
                return withValue("liftContact", value.strokeID);
            } else if constexpr (std::is_same_v<C, ReleaseKey>) {
                return withValue("releaseKey", value.key);
            } else {
                static_assert(std::is_same_v<C, ExitProximity>);
                return "exitProximity";
            }
        },
        case_);
}

bool OwnedInputState::apply(const Transition& transition) {
    return std::visit(
        [this](const auto& value) -> bool {
            using C = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<C, Transition::ProximityEntered>) {
                if (inProximity_) {
                    return false;
                }
                inProximity_ = true;
            } else if constexpr (std::is_same_v<C, Transition::ProximityExited>) {
                // Contact has to end before proximity does, so an open contact implies proximity.
                // Held keys play no part here and survive the exit.
                if (!inProximity_ || contactStrokeID_) {
                    return false;
                }
                inProximity_ = false;
            } else if constexpr (std::is_same_v<C, Transition::ContactBegan>) {
                if (!inProximity_ || contactStrokeID_) {
                    return false;
                }
                contactStrokeID_ = value.strokeID;
            } else if constexpr (std::is_same_v<C, Transition::ContactEnded>) {
                // An empty optional equals no value, so an end without an open contact is refused
                // too, even for stroke 0.
                if (contactStrokeID_ != value.strokeID) {
                    return false;
                }
                contactStrokeID_.reset();
            } else if constexpr (std::is_same_v<C, Transition::KeyDown>) {
                // The range test comes first, so keyBit sees only keys 0 to 15. A repeated down is
                // refused.
                if (value.key >= keyCount || (heldKeys_ & keyBit(value.key)) != 0) {
                    return false;
                }
                heldKeys_ = static_cast<std::uint16_t>(heldKeys_ | keyBit(value.key));
            } else {
                static_assert(std::is_same_v<C, Transition::KeyUp>);
                if (value.key >= keyCount || (heldKeys_ & keyBit(value.key)) == 0) {
                    return false;
                }
                // With keys 1 and 3 held the mask is 10, and releasing key 3 leaves 2.
                heldKeys_ = static_cast<std::uint16_t>(heldKeys_ & ~keyBit(value.key));
            }
            return true;
        },
        transition.variant());
}

std::vector<OwnedInputState::Release> OwnedInputState::releaseAll() {
    std::vector<Release> releases;
    // The contact goes first because apply refuses a proximity exit while one is open.
    if (contactStrokeID_) {
        releases.push_back(Release::liftContact(*contactStrokeID_));
    }
    for (std::uint8_t key = 0; key < keyCount; ++key) {
        if ((heldKeys_ & keyBit(key)) != 0) {
            releases.push_back(Release::releaseKey(key));
        }
    }
    if (inProximity_) {
        releases.push_back(Release::exitProximity());
    }
    *this = OwnedInputState();
    // The reset comes after the last read of the members, so a second call in a row returns an
    // empty list.
    return releases;
}

}  // namespace tablet_protocol
