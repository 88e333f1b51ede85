#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "MorvitUSB/UnixSocket.h"
#include "MorvitUSB/UsbConnectScheduler.h"
#include "MorvitUSB/UsbLinkConfiguration.h"
#include "MorvitUSB/UsbLinkEvent.h"
#include "MorvitUSB/UsbOutbox.h"
#include "MorvitUSB/UsbTunnel.h"
#include "MorvitUSB/UsbmuxListenSession.h"
#include "Platform/Executor/Executor.h"

namespace morvit_usb {

// Finds iPads on the cable through usbmuxd and keeps one link open to each:
// a Listen connection, a Connect tunnel per accepted device, hellos,
// keepalives, a bounded outbox per tunnel and retries with back-off.
// Confined to one executor: every call, timer and read handler runs there,
// and events reach onEvent synchronously, in order. The owner may call back
// into the service from its handler.
class UsbLinkService : public std::enable_shared_from_this<UsbLinkService> {
public:
    using EventHandler = std::function<void(const UsbLinkEvent&)>;

    struct Tunnel {
        UsbLinkID id;
        UnixSocket socket;
        UsbTunnel state;
        bool opened = false;
        UsbOutbox outbox;
    };

    static constexpr std::uint64_t tickIntervalNanos = 50'000'000;
    // Indexed by the lesser of the unaccepted Listen attempts and 4.
    static constexpr std::array<std::uint64_t, 5> listenRetryNanos{0, 500'000'000, 1'000'000'000,
                                                                   2'000'000'000, 5'000'000'000};
    // Listen is retried while the attempts since the last accepted one number at most this.
    static constexpr std::int64_t maxListenRetryAttempts = 63;
    static constexpr const char* addressVariable = "USBMUXD_SOCKET_ADDRESS";

    // The daemon's address is configuration.socketPath unless USBMUXD_SOCKET_ADDRESS is set.
    static std::shared_ptr<UsbLinkService> make(UsbLinkConfiguration configuration,
                                                platform::executor::Executor& executor, EventHandler onEvent);
    // With the daemon's address given.
    static std::shared_ptr<UsbLinkService> make(UsbLinkConfiguration configuration,
                                                UnixSocket::Address address,
                                                platform::executor::Executor& executor, EventHandler onEvent);

    ~UsbLinkService();
    UsbLinkService(const UsbLinkService&) = delete;
    UsbLinkService& operator=(const UsbLinkService&) = delete;

    // Starts the 50 ms step and schedules a Listen at once; nothing when started.
    void start();
    // Stops the step and closes everything; opened links report "USB link stopped".
    void stop();
    // Closes a link as a failure; it is retried after the failure back-off.
    void close(const UsbLinkID& id, const std::string& reason);
    // Closes a link as refused: retried after 2 s, given up at the 5th refusal.
    void refuse(const UsbLinkID& id, const std::string& reason);
    // Frames and queues link messages on an opened link, then flushes. False,
    // with nothing queued, when the link is not open, a payload cannot be
    // framed or the outbox would overflow.
    bool send(std::span<const std::vector<std::uint8_t>> payloads, const UsbLinkID& id);
    // Writes as much of a tunnel's outbox as the socket takes.
    void flush(std::int64_t deviceID);
    // Opened links by ascending deviceID.
    std::vector<UsbLinkID> openLinks() const;

    const UsbLinkConfiguration& configuration() const { return configuration_; }
    const UnixSocket::Address& address() const { return address_; }
    bool isStarted() const { return started_; }
    const UsbConnectScheduler& scheduler() const { return scheduler_; }
    const std::map<std::int64_t, Tunnel>& tunnels() const { return tunnels_; }
    std::int64_t listenAttempts() const { return listenAttempts_; }
    std::optional<std::uint64_t> listenDue() const { return listenDue_; }

private:
    // Identity of the daemon's socket file, to notice a restarted daemon.
    struct SocketFile {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        // Inode numbers can be reused at once; a new file also has a new change time.
        std::int64_t changedSeconds = 0;
        std::int64_t changedNanos = 0;
        bool operator==(const SocketFile&) const = default;
    };

    UsbLinkService(UsbLinkConfiguration configuration, UnixSocket::Address address,
                   platform::executor::Executor& executor, EventHandler onEvent);

    void tick();
    void listen(std::uint64_t now);
    void readListen(std::uint64_t serial);
    void listenLost(const std::string& reason, std::uint64_t now);
    void connect(std::int64_t deviceID, std::uint64_t now);
    void readTunnel(std::int64_t deviceID, std::uint64_t serial);
    void closeTunnel(std::int64_t deviceID, const std::string& reason, std::uint64_t now);
    void connectFailed(std::int64_t deviceID, const std::string& reason, std::uint64_t now);
    void sendKeepalives();
    void checkForRestartedDaemon(std::uint64_t now);
    std::optional<SocketFile> daemonSocketFile() const;

    void emit(const UsbLinkEvent& event);
    bool hasTunnel(std::int64_t deviceID, std::uint64_t serial) const;
    bool listenIsCurrent(std::uint64_t serial) const;
    std::vector<std::int64_t> tunnelDeviceIDs() const;

    platform::executor::Executor& executor_;
    const UsbLinkConfiguration configuration_;
    const UnixSocket::Address address_;
    const EventHandler onEvent_;

    std::optional<UnixSocket> listenSocket_;
    UsbmuxListenSession listenSession_;
    std::int64_t listenAttempts_ = 0;
    std::optional<std::uint64_t> listenDue_;
    std::uint64_t listenSerial_ = 0;
    UsbConnectScheduler scheduler_;
    std::map<std::int64_t, Tunnel> tunnels_;
    std::uint64_t nextSerial_ = 0;
    std::uint64_t lastKeepalive_ = 0;
    bool started_ = false;
    platform::executor::TaskHandle timer_;
    platform::executor::TaskHandle firstTick_;

    // After Listen retries run out: the socket file seen then, and when to look again.
    bool watchingForDaemon_ = false;
    std::optional<SocketFile> daemonAtGiveUp_;
    std::uint64_t nextDaemonCheck_ = 0;
};

}  // namespace morvit_usb
