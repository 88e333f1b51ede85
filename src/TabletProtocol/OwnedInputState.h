#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tablet_protocol {

// What the receiving side currently holds down on the pen's behalf. Only legal
// transitions are applied, so releaseAll always knows exactly what to undo.
class OwnedInputState {
public:
    static constexpr std::uint8_t keyCount = 16;

    class Transition {
    public:
        struct ContactBegan {
            std::uint64_t strokeID = 0;
            bool operator==(const ContactBegan&) const = default;
        };
        struct ContactEnded {
            std::uint64_t strokeID = 0;
            bool operator==(const ContactEnded&) const = default;
        };
        struct KeyDown {
            std::uint8_t key = 0;
            bool operator==(const KeyDown&) const = default;
        };
        struct KeyUp {
            std::uint8_t key = 0;
            bool operator==(const KeyUp&) const = default;
        };
        struct ProximityEntered {
            bool operator==(const ProximityEntered&) const = default;
        };
        struct ProximityExited {
            bool operator==(const ProximityExited&) const = default;
        };
        using Case =
            std::variant<ContactBegan, ContactEnded, KeyDown, KeyUp, ProximityEntered, ProximityExited>;

        static Transition contactBegan(std::uint64_t strokeID) { return Transition(ContactBegan{strokeID}); }
        static Transition contactEnded(std::uint64_t strokeID) { return Transition(ContactEnded{strokeID}); }
        static Transition keyDown(std::uint8_t key) { return Transition(KeyDown{key}); }
        static Transition keyUp(std::uint8_t key) { return Transition(KeyUp{key}); }
        static Transition proximityEntered() { return Transition(ProximityEntered{}); }
        static Transition proximityExited() { return Transition(ProximityExited{}); }

        const Case& variant() const { return case_; }
        // For logs, e.g. contactBegan(strokeID: 5).
        std::string describe() const;
        bool operator==(const Transition&) const = default;

    private:
        explicit Transition(Case value) : case_(value) {}
        Case case_;
    };

    class Release {
    public:
        struct LiftContact {
            std::uint64_t strokeID = 0;
            bool operator==(const LiftContact&) const = default;
        };
        struct ReleaseKey {
            std::uint8_t key = 0;
            bool operator==(const ReleaseKey&) const = default;
        };
        struct ExitProximity {
            bool operator==(const ExitProximity&) const = default;
        };
        using Case = std::variant<LiftContact, ReleaseKey, ExitProximity>;

        static Release liftContact(std::uint64_t strokeID) { return Release(LiftContact{strokeID}); }
        static Release releaseKey(std::uint8_t key) { return Release(ReleaseKey{key}); }
        static Release exitProximity() { return Release(ExitProximity{}); }

        const Case& variant() const { return case_; }
        // For logs, e.g. releaseKey(3).
        std::string describe() const;
        bool operator==(const Release&) const = default;

    private:
        explicit Release(Case value) : case_(value) {}
        Case case_;
    };

    // A new state is neutral: out of proximity, no contact, no key held.
    OwnedInputState() = default;

    bool isNeutral() const { return !inProximity_ && !contactStrokeID_ && heldKeys_ == 0; }
    // True when the transition was legal and applied; false changes nothing.
    bool apply(const Transition& transition);
    // The releases that return everything to neutral (contact, keys in ascending
    // order, proximity); the state is neutral afterwards.
    std::vector<Release> releaseAll();

    bool inProximity() const { return inProximity_; }
    std::optional<std::uint64_t> contactStrokeID() const { return contactStrokeID_; }
    // Bit k is set while express key k is held.
    std::uint16_t heldKeys() const { return heldKeys_; }

    bool operator==(const OwnedInputState&) const = default;

private:
    bool inProximity_ = false;
    std::optional<std::uint64_t> contactStrokeID_;
    std::uint16_t heldKeys_ = 0;
};

}  // namespace tablet_protocol
