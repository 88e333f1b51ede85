#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Base/EnumCases.h"
#include "Base/Time.h"

namespace morvit_link {

// A platform-neutral snapshot of this machine's network path: its status and
// its interfaces, without duplicates, sorted by kind then name, at most 16.
class NetworkPath {
public:
    enum class Status : std::uint8_t { satisfied, unsatisfied, requiresConnection };
    enum class InterfaceKind : std::uint8_t { wifi = 0, wiredEthernet = 1, cellular = 2, other = 3 };

    struct Interface {
        std::string name;
        InterfaceKind kind = InterfaceKind::other;

        bool operator==(const Interface&) const = default;
        bool operator<(const Interface& other) const {
            return kind != other.kind ? kind < other.kind : name < other.name;
        }
    };

    static constexpr std::size_t interfaceLimit = 16;

    NetworkPath(Status status, std::vector<Interface> interfaces);

    Status status() const { return status_; }
    const std::vector<Interface>& interfaces() const { return interfaces_; }

    // Satisfied with at least one Wi-Fi or wired interface.
    bool hasLocalNetwork() const;
    // True only for a present path without a local network.
    static bool isOffline(const std::optional<NetworkPath>& path);
    bool hasInfrastructure() const;
    NetworkPath wifiOnly() const;
    bool operator==(const NetworkPath&) const = default;

private:
    Status status_;
    std::vector<Interface> interfaces_;
};

struct NetworkPathInterfaceHash {
    std::size_t operator()(const NetworkPath::Interface& interface) const {
        return std::hash<std::string>{}(interface.name) * 31 + static_cast<std::size_t>(interface.kind);
    }
};

// Notices leaving the local network, returning to it and interface changes.
class NetworkPathTracker {
public:
    enum class Change : std::uint8_t { none, lost, restored, interfacesChanged };

    Change update(const NetworkPath& path);
    void reset() { *this = NetworkPathTracker{}; }

    const std::optional<NetworkPath>& current() const { return current_; }
    std::uint64_t changes() const { return changes_; }

private:
    std::optional<NetworkPath> current_;
    std::uint64_t changes_ = 0;
};

// Which Wi-Fi path a connection runs on, and (for the iPad) when to include
// peer-to-peer Wi-Fi. Peer-to-peer interfaces are named "awdl..." or "llw...";
// on systems without them the classifier only answers infrastructure or none.
class WifiPathChooser {
public:
    enum class Path : std::uint8_t { infrastructure, peerToPeer };

    static constexpr std::array<std::string_view, 2> peerToPeerPrefixes = {"awdl", "llw"};

    // "infrastructure", "peerToPeer".
    static const char* rawValue(Path path);
    static std::optional<Path> fromRawValue(std::string_view raw);
    // "shared Wi-Fi network", "peer-to-peer Wi-Fi".
    static const char* text(Path path);

    static bool isPeerToPeerName(std::string_view name);
    static bool isInfrastructure(const NetworkPath::Interface& interface);
    static std::optional<Path> classify(std::span<const NetworkPath::Interface> interfaces);
    // The classification of this machine's own connections. Linux has no
    // peer-to-peer Wi-Fi, so a name that merely looks like a peer-to-peer
    // interface counts by its kind: the answer is infrastructure or none.
    static std::optional<Path> classifyLocal(std::span<const NetworkPath::Interface> interfaces);

    // The iPad's choice whether a connection to this Mac includes peer-to-peer.
    bool includePeerToPeer(const std::string& macName, const std::optional<NetworkPath>& localPath,
                           std::span<const NetworkPath::Interface> macInterfaces, bool forced) const;
    // Remembers failed shared-network attempts; two in a row fall back.
    void note(const std::string& macName, std::optional<Path> path, bool connected);
    void reset() { *this = WifiPathChooser{}; }

    const std::optional<std::string>& fellBack() const { return fellBack_; }
    int sharedMisses() const { return sharedMisses_; }

private:
    std::optional<std::string> fellBack_;
    int sharedMisses_ = 0;
    std::optional<std::string> missedMac_;
};

// Whether this machine's listener offers peer-to-peer Wi-Fi: on while an iPad
// asks for it or uses it, off while one uses the shared network, back on 10 s
// after the last shared-network session, and never changed twice within 1 s.
class MacPeerToPeerPolicy {
public:
    struct Session {
        std::optional<WifiPathChooser::Path> path;
        bool wantsPeerToPeer = false;
        bool operator==(const Session&) const = default;
    };

    static constexpr base::Duration sharedGrace = base::Duration::seconds(10);
    static constexpr base::Duration changeSpacing = base::Duration::seconds(1);

    // The new offer when it changes now.
    std::optional<bool> update(std::span<const Session> sessions, base::Instant now);
    std::optional<bool> updatePaths(std::span<const std::optional<WifiPathChooser::Path>> paths,
                                    base::Instant now);
    std::optional<base::Instant> nextDeadline() const;

    bool offersPeerToPeer() const { return offersPeerToPeer_; }
    std::optional<base::Instant> sharedEndedAt() const { return sharedEndedAt_; }
    std::optional<base::Instant> changedAt() const { return changedAt_; }
    std::optional<base::Instant> deferredUntil() const { return deferredUntil_; }

private:
    std::optional<base::Instant> sharedEndedAt_;
    bool offersPeerToPeer_ = true;
    std::optional<base::Instant> changedAt_;
    std::optional<base::Instant> deferredUntil_;
};

// The iPad's hint why no Mac is found.
class DiscoveryWatch {
public:
    enum class Hint : std::uint8_t { offline, nothingFound };

    static constexpr base::Duration hintDelay = base::Duration::seconds(10);

    void start(base::Instant now) { emptySince_ = now; }
    void update(int foundCount, base::Instant now);
    std::optional<Hint> hint(bool offline, base::Instant now) const;
    std::optional<base::Instant> nextCheck(base::Instant now) const;

private:
    std::optional<base::Instant> emptySince_;
};

// The iPad's choice whether browsing includes peer-to-peer Wi-Fi.
class WifiDiscoveryPlan {
public:
    static constexpr base::Duration fallBackDelay = base::Duration::seconds(4);

    bool includePeerToPeer(const std::optional<NetworkPath>& localPath,
                           std::optional<WifiPathChooser::Path> lastPath, bool forced, base::Instant now);
    std::optional<base::Instant> nextCheck(base::Instant now) const;

private:
    std::optional<base::Instant> searchingSince_;
};

}  // namespace morvit_link

template <>
struct base::EnumCases<morvit_link::NetworkPath::InterfaceKind> {
    static constexpr std::array all{
        morvit_link::NetworkPath::InterfaceKind::wifi, morvit_link::NetworkPath::InterfaceKind::wiredEthernet,
        morvit_link::NetworkPath::InterfaceKind::cellular, morvit_link::NetworkPath::InterfaceKind::other};
};
