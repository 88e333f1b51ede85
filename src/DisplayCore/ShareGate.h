/*
 * Combines three independent inputs, the permission, the chosen name and the peer connection, into
 * one answer: isLive() holds only while all three are present. The owner feeds events in through
 * the mutators and reads the state back. The gate calls nothing itself, so share() hands any
 * follow-up work back as an Effect. The accessors for the permission, the name and the stop reason
 * return references into the gate, so what they show changes with later calls.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace display_core {

// Whether the screen may be shared now: follows the screen-recording
// permission, what is shared, whether a peer is connected and why sharing last
// stopped, and tells the owner what to do when the user asks to share.
class ShareGate {
public:
    struct Permission {
        struct NotGranted {
            // Decides what share() answers while permission is missing: requestPermission if
            // false, openSystemSettings if true.
            bool requested = false;
            bool operator==(const NotGranted&) const = default;
        };
        struct Unknown {
            bool operator==(const Unknown&) const = default;
        };
        struct Granted {
            bool operator==(const Granted&) const = default;
        };
        using Value = std::variant<NotGranted, Unknown, Granted>;

        static Permission notGranted(bool requested) { return {NotGranted{requested}}; }
        static Permission unknown() { return {Unknown{}}; }
        static Permission granted() { return {Granted{}}; }

        template <class C>
        bool is() const {
            return std::holds_alternative<C>(value);
        }

        Value value;
        bool operator==(const Permission&) const = default;
    };

    enum class Effect : std::uint8_t { none, requestPermission, openSystemSettings };

    static constexpr std::string_view permissionTurnedOff = "Screen Recording permission was turned off";

    // The name can be set before a peer connects, so this may be true while isLive() is still
    // false.
    bool isSharing() const { return sharing_.has_value(); }
    bool isLive() const { return permission_.is<Permission::Granted>() && sharing_ && peerConnected_; }
    std::string statusText() const;

    Effect share(std::string name);
    void stop();
    void stopped(std::string reason);
    void permissionChanged(bool granted);
    void requestFinished(bool granted);
    void setPeerConnected(bool flag) { peerConnected_ = flag; }

    const Permission& permission() const { return permission_; }
    const std::optional<std::string>& sharing() const { return sharing_; }
    bool peerConnected() const { return peerConnected_; }
    const std::optional<std::string>& lastStopReason() const { return lastStopReason_; }

private:
    // Set explicitly because a default Value would be NotGranted, the variant's first alternative.
    // From Unknown, a first report of false leads to NotGranted with requested false, so share()
    // can still ask.
    Permission permission_ = Permission::unknown();
    std::optional<std::string> sharing_;
    bool peerConnected_ = false;
    std::optional<std::string> lastStopReason_;
};

}  // namespace display_core
