#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "Base/Time.h"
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
// Confined to one executor: every call, timer, watch and read handler runs
// there, and nothing on it ever waits for the daemon.
//
// The step runs every 50 ms only while there is a tunnel or a tunnel connect
// under way (keepalives, flushing, their time-outs); otherwise it wakes once at
// the next deadline (a Listen retry, a time-out, a device's connect, a look
// for a restarted daemon) and not at all while nothing is due, so an idle
// computer with no iPad is not woken.
//
// Events reach onEvent on that executor, in order, and only after the step
// that caused them (the step, a read, a connect finishing, one of the
// owner's calls) has left the service consistent: a step collects its events,
// then delivers them. A handler may call back into the service (send, close,
// refuse, stop, start) and may drop its reference to it; what such a call
// causes is delivered after the events already collected, and collected
// payloads of a link that a handler's call has closed meanwhile are dropped.
// stop() delivers its own closes before it returns and drops every event
// collected before it: no handler is called after stop() returns, until the
// service is started again.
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

    static constexpr base::Duration tickIntervalNanos = base::Duration::milliseconds(50);
    // Indexed by the lesser of the Listen attempts and 4.
    static constexpr std::array<base::Duration, 5> listenRetryNanos{
        base::Duration::zero(), base::Duration::milliseconds(500), base::Duration::seconds(1),
        base::Duration::seconds(2), base::Duration::seconds(5)};
    // Listen is retried while the attempts since the count was last reset number at most this.
    static constexpr std::int64_t maxListenRetryAttempts = 63;
    // The attempt count starts afresh only once an accepted Listen has stayed
    // up this long, so a daemon that accepts and then drops the connection (or
    // sends something unreadable) is retried on the back-off ladder, not at once.
    static constexpr base::Duration listenStableAfter = base::Duration::seconds(5);
    // A daemon that takes the connection but never answers the Listen.
    static constexpr base::Duration listenResultTimeout = base::Duration::seconds(3);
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

    // Schedules a Listen at once, and the step as it is needed; nothing when started.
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
    std::optional<base::Instant> listenDue() const { return listenDue_; }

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

    // A TCP connection to a forwarded daemon that is still being made.
    struct PendingConnect {
        UnixSocket socket;
        platform::executor::TaskHandle writable;
        base::Instant deadline;
        std::uint64_t serial = 0;
    };

    // An event waiting for the end of its step, with the stop() epoch it belongs to.
    struct Collected {
        UsbLinkEvent event;
        std::uint64_t epoch = 0;
    };

    UsbLinkService(UsbLinkConfiguration configuration, UnixSocket::Address address,
                   platform::executor::Executor& executor, EventHandler onEvent);

    void tick();
    // Sets the next step from what is under way now.
    void scheduleStep();
    // The first beat at or after a moment.
    base::Instant stepAtOrAfter(base::Instant at) const;
    // The earliest moment an idle step has something to do.
    std::optional<base::Instant> nextDeadline() const;
    void listen(base::Instant now);
    void listenConnected(UnixSocket socket, base::Instant now);
    void listenConnectFinished(std::uint64_t serial);
    void readListen(std::uint64_t serial);
    void listenLost(const UsbListenFailure& reason, base::Instant now);
    void noteStableListen(base::Instant now);
    void connect(std::int64_t deviceID, base::Instant now);
    void tunnelConnected(std::int64_t deviceID, UnixSocket socket, base::Instant now);
    void tunnelConnectFinished(std::int64_t deviceID, std::uint64_t serial);
    void readTunnel(std::int64_t deviceID, std::uint64_t serial);
    void closeTunnel(std::int64_t deviceID, const UsbLinkCloseReason& reason, base::Instant now);
    void connectFailed(std::int64_t deviceID, const UsbLinkCloseReason& reason, base::Instant now);
    void flushTunnel(std::int64_t deviceID, base::Instant now);
    void sendKeepalives(base::Instant now);
    void checkForRestartedDaemon(base::Instant now);
    std::optional<SocketFile> daemonSocketFile() const;
    // Watches a connecting socket; the handler runs once it is writable.
    platform::executor::TaskHandle watchConnect(const UnixSocket& socket, platform::executor::Task handler);

    void report(UsbLinkEvent event);
    void deliver();
    // Called as a handler's call closes a link: its events not yet delivered go.
    void dropQueuedEventsOf(const UsbLinkID& id);
    bool hasTunnel(std::int64_t deviceID, std::uint64_t serial) const;
    bool listenIsCurrent(std::uint64_t serial) const;
    std::vector<std::int64_t> tunnelDeviceIDs() const;

    platform::executor::Executor& executor_;
    const UsbLinkConfiguration configuration_;
    const UnixSocket::Address address_;
    const EventHandler onEvent_;

    std::optional<UnixSocket> listenSocket_;
    std::optional<PendingConnect> pendingListen_;
    UsbmuxListenSession listenSession_;
    std::int64_t listenAttempts_ = 0;
    std::optional<base::Instant> listenDue_;
    std::uint64_t listenSerial_ = 0;
    // When the current Listen connection was made, and when usbmuxd accepted it.
    base::Instant listenStartedAt_;
    std::optional<base::Instant> listenAcceptedAt_;
    // Every device reported attached and not yet reported detached.
    std::set<std::int64_t> reportedDevices_;
    UsbConnectScheduler scheduler_;
    std::map<std::int64_t, Tunnel> tunnels_;
    std::map<std::int64_t, PendingConnect> pendingConnects_;
    std::uint64_t nextSerial_ = 0;
    std::uint64_t nextConnectSerial_ = 0;
    base::Instant lastKeepalive_;
    bool started_ = false;
    // The next step, on a 50 ms beat from start().
    platform::executor::TaskHandle wake_;
    std::optional<base::Instant> wakeAt_;
    base::Instant stepOrigin_;

    std::deque<Collected> collected_;
    std::uint64_t epoch_ = 0;
    bool delivering_ = false;

    // After Listen retries run out: the socket file seen then, and when to look again.
    bool watchingForDaemon_ = false;
    std::optional<SocketFile> daemonAtGiveUp_;
    base::Instant nextDaemonCheck_;
};

}  // namespace morvit_usb
