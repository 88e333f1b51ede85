/*
 * Keeps one Listen connection to usbmuxd, opens a tunnel to accepted devices and turns what
 * happens on both into events for the owner. Socket callbacks and a timed step change the state
 * and collect events; deliver() then hands them out in order and arms the next step, so an entry
 * point that changes state must end there. The scheduler decides when a device is tried again,
 * while the step enforces deadlines, flushes outboxes and sends keepalives. Tunnels are keyed by
 * device, and serial numbers let callbacks recognise that their socket has been replaced. start()
 * begins the work, and stop() returns the service to a state from which it can be started again.
 */
#include "MorvitUSB/UsbLinkService.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include <sys/stat.h>

#include "LinkFraming/LinkFrame.h"
#include "LinkFraming/LinkHello.h"
#include "LinkFraming/LinkSession.h"
#include "MorvitUSB/UsbmuxProtocol.h"

namespace morvit_usb {

namespace {

// The keepalive's whole frame: the big-endian payload length, then the
// payload. A constant: the receiver's queue may still send keepalives while
// the process ends, after exit() has begun destroying static objects.
constexpr auto keepaliveFrame = [] {
    // Two bytes carry the length, high byte first: a payload of 300 bytes would give 0x01 and
    // 0x2C. The payload must therefore stay below 65536 bytes.
    constexpr auto& payload = link_framing::LinkKeepalive::payload;
    std::array<std::uint8_t, link_framing::LinkFrame::headerBytes + payload.size()> frame{};
    frame[0] = static_cast<std::uint8_t>(payload.size() >> 8);
    frame[1] = static_cast<std::uint8_t>(payload.size() & 0xFF);
    std::copy(payload.begin(), payload.end(), frame.begin() + link_framing::LinkFrame::headerBytes);
    return frame;
}();

constexpr base::Duration keepaliveInterval = link_framing::LinkSession::keepaliveIntervalNanos;

}  // namespace

std::shared_ptr<UsbLinkService> UsbLinkService::make(UsbLinkConfiguration configuration,
                                                     platform::executor::Executor& executor,
                                                     EventHandler onEvent) {
    // The address is resolved before the configuration is moved away on the next line, since it
    // reads the socket path from it.
    auto address = UnixSocket::Address::resolve(configuration.socketPath, std::getenv(addressVariable));
    return make(std::move(configuration), std::move(address), executor, std::move(onEvent));
}

std::shared_ptr<UsbLinkService> UsbLinkService::make(UsbLinkConfiguration configuration,
                                                     UnixSocket::Address address,
                                                     platform::executor::Executor& executor,
                                                     EventHandler onEvent) {
    // The service must be owned by a shared_ptr, because its callbacks use weak_from_this() and
    // delivery uses shared_from_this().
    return std::shared_ptr<UsbLinkService>(
        new UsbLinkService(std::move(configuration), std::move(address), executor, std::move(onEvent)));
}

UsbLinkService::UsbLinkService(UsbLinkConfiguration configuration, UnixSocket::Address address,
                               platform::executor::Executor& executor, EventHandler onEvent)
    : executor_(executor),
      configuration_(std::move(configuration)),
      address_(std::move(address)),
      onEvent_(std::move(onEvent)) {}

// Sockets and watches close themselves; no events once the owner has let go.
UsbLinkService::~UsbLinkService() {
    wake_.cancel();
}

// --- events --------------------------------------------------------------------

void UsbLinkService::report(UsbLinkEvent event) {
    // The event is stamped with the current epoch, which stop() advances, so delivery can tell
    // events from before a stop from those after a restart.
    collected_.push_back(Collected{std::move(event), epoch_});
}

void UsbLinkService::dropQueuedEventsOf(const UsbLinkID& id) {
    // A step's own events stay: the link's payloads come before its close, in order.
    if (!delivering_) {
        return;
    }
    // This runs when a handler ends a link: its undelivered payload and opened events go, so the
    // owner gets no more data from a link it has just closed. Closed events and those of other
    // links keep their places.
    std::erase_if(collected_, [&id](const Collected& collected) {
        const auto& value = collected.event.value();
        const auto* payload = std::get_if<UsbLinkEvent::Payload>(&value);
        const auto* opened = std::get_if<UsbLinkEvent::Opened>(&value);
        return (payload != nullptr && payload->from == id) || (opened != nullptr && opened->id == id);
    });
}

// Hands out the collected events one at a time. A nested call returns at once and leaves its
// events to the outer loop, so handlers are not re-entered from here and order is kept.
void UsbLinkService::deliver() {
    // A handler's own calls add to the queue; this loop delivers them in turn.
    if (delivering_) {
        return;
    }
    // A handler may drop the owner's last reference; the loop still finishes safely.
    const std::shared_ptr<UsbLinkService> self = shared_from_this();
    delivering_ = true;
    while (!collected_.empty()) {
        // The event leaves the queue before the handler sees it, because the handler may add to
        // the queue or clear it through stop().
        Collected next = std::move(collected_.front());
        collected_.pop_front();
        // Dropped: collected before a stop.
        if (next.epoch != epoch_) {
            continue;
        }
        if (onEvent_) {
            onEvent_(next.event);
        }
    }
    delivering_ = false;
    // Every step and every call that changes what is under way ends here.
    scheduleStep();
}

// Both numbers must match. If link 12 of device 3 was replaced by link 13, a late callback or an
// owner's call for 12 gets false here and leaves the new tunnel alone.
bool UsbLinkService::hasTunnel(std::int64_t deviceID, std::uint64_t serial) const {
    const auto found = tunnels_.find(deviceID);
    return found != tunnels_.end() && found->second.id.serial == serial;
}

// After a reconnection the serial differs, so a read callback of the earlier connection is
// ignored.
bool UsbLinkService::listenIsCurrent(std::uint64_t serial) const {
    return listenSocket_.has_value() && serial == listenSerial_;
}

// Copies the keys, so callers can close tunnels, and thereby erase map entries, while they walk
// the list.
std::vector<std::int64_t> UsbLinkService::tunnelDeviceIDs() const {
    std::vector<std::int64_t> ids;
    ids.reserve(tunnels_.size());
    for (const auto& [deviceID, tunnel] : tunnels_) {
        ids.push_back(deviceID);
    }
    return ids;
}

// --- starting, stopping and the step ------------------------------------------------

void UsbLinkService::start() {
    // A second start() while running changes nothing, so it neither resets the retry count nor
    // moves the beat.
    if (started_) {
        return;
    }
    started_ = true;
    listenAttempts_ = 0;
    // Being due now makes the first step open the Listen connection. Nothing is connected inside
    // start() itself, so the owner gets no event before it returns.
    listenDue_ = executor_.now();
    watchingForDaemon_ = false;
    // The first step at once, then on the beat.
    stepOrigin_ = executor_.now();
    std::weak_ptr<UsbLinkService> weak = weak_from_this();
    wakeAt_ = stepOrigin_;
    // The task holds a weak reference, so a pending wake does not keep the service alive.
    wake_ = executor_.postAt(stepOrigin_, [weak] {
        if (auto service = weak.lock()) {
            service->tick();
        }
    });
}

// Returns the earliest moment at which tick() has something to do, or nothing when no deadline is
// set. It has to match the time checks in tick(): a deadline tested there but left out here could
// pass without a step to notice it.
std::optional<base::Instant> UsbLinkService::nextDeadline() const {
    std::optional<base::Instant> next;
    const auto consider = [&next](base::Instant at) {
        if (!next || at < *next) {
            next = at;
        }
    };
    if (listenDue_) {
        consider(*listenDue_);
    }
    if (pendingListen_) {
        consider(pendingListen_->deadline);
    }
    // This deadline counts only while the Listen is unanswered; an accepted one is followed by the
    // stability deadline below.
    if (listenSocket_ && !listenSession_.isListening()) {
        consider(listenStartedAt_ + listenResultTimeout);
    }
    if (listenAcceptedAt_) {
        consider(*listenAcceptedAt_ + listenStableAfter);
    }
    if (const auto due = scheduler_.nextDue()) {
        consider(*due);
    }
    if (watchingForDaemon_) {
        consider(nextDaemonCheck_);
    }
    return next;
}

base::Instant UsbLinkService::stepAtOrAfter(base::Instant at) const {
    // Steps keep to the 50 ms beat counted from start(), as a periodic step would.
    const std::int64_t since = std::max<std::int64_t>((at - stepOrigin_).count(), 0);
    // Rounds up in whole nanoseconds. With a 50 ms beat, 120 ms after the origin becomes 150 ms,
    // exactly 100 ms stays 100 ms, and a time before the origin gives the origin itself.
    const std::int64_t beat = tickIntervalNanos.count();
    return stepOrigin_ + base::Duration::nanoseconds((since + beat - 1) / beat * beat);
}

void UsbLinkService::scheduleStep() {
    if (!started_) {
        // After a stop no wake may remain, even when the stop came from a handler and the outer
        // deliver() still ends here.
        wake_.cancel();
        wakeAt_.reset();
        return;
    }
    const base::Instant now = executor_.now();
    // A tunnel, or a connect under way, is stepped on every beat; otherwise the
    // step waits for the beat of the next deadline.
    const std::optional<base::Instant> due =
        !tunnels_.empty() || !pendingConnects_.empty() ? std::optional(now) : nextDeadline();
    if (!due) {
        // A wake already set runs once more and finds nothing to do.
        return;
    }
    // Never the beat that is running now: what falls due meanwhile waits for the next one.
    const base::Instant at =
        std::max(stepAtOrAfter(*due), stepAtOrAfter(now + base::Duration::nanoseconds(1)));
    // An earlier or equal wake is enough, since its step ends in deliver() and plans again from
    // there. Only a nearer deadline replaces it.
    if (wake_.isActive() && wakeAt_ && *wakeAt_ <= at) {
        return;
    }
    std::weak_ptr<UsbLinkService> weak = weak_from_this();
    wakeAt_ = at;
    wake_ = executor_.postAt(at, [weak] {
        if (auto service = weak.lock()) {
            service->tick();
        }
    });
}

// Takes everything down and reports a close for each opened link; tunnels still opening, pending
// connects and attached devices end without an event. The serial counters are not reset, so a
// callback left from before the stop cannot match a socket made after a restart.
void UsbLinkService::stop() {
    wake_.cancel();
    wakeAt_.reset();
    started_ = false;
    watchingForDaemon_ = false;
    if (listenSocket_) {
        listenSocket_->close();
        listenSocket_.reset();
    }
    pendingListen_.reset();
    pendingConnects_.clear();
    // Everything is taken down before any event, so a handler that restarts
    // the service finds it clean.
    auto closing = std::exchange(tunnels_, {});
    scheduler_ = UsbConnectScheduler{};
    listenDue_.reset();
    listenAcceptedAt_.reset();
    reportedDevices_.clear();
    // Whatever was collected before the stop is never delivered.
    epoch_ += 1;
    // When stop() is called from a handler, the outer delivery loop then finds an empty queue, or
    // only what a restart has added.
    collected_.clear();
    std::vector<UsbLinkEvent> closes;
    for (auto& [deviceID, tunnel] : closing) {
        tunnel.socket.close();
        if (tunnel.opened) {
            closes.push_back(UsbLinkEvent::closed(tunnel.id, UsbLinkCloseReason::stopped()));
        }
    }
    // The remaining sockets and tunnel states are destroyed before the first handler runs, so a
    // restart from there does not overlap with them.
    closing.clear();
    if (closes.empty() || !onEvent_) {
        return;
    }
    // Delivered here, even from inside a handler, so none is left for after the return.
    const std::shared_ptr<UsbLinkService> self = shared_from_this();
    // The list is local, so a handler that calls start() or stop() does not disturb the closes
    // still to be delivered.
    for (const UsbLinkEvent& event : closes) {
        onEvent_(event);
    }
}

// Runs one step. The order matters: the daemon check may make a Listen due in this same step,
// time-outs come before new work, and outboxes are flushed before keepalives, which skip a tunnel
// with unsent bytes.
void UsbLinkService::tick() {
    if (!started_) {
        return;
    }
    const base::Instant now = executor_.now();

    checkForRestartedDaemon(now);
    noteStableListen(now);
    // A connect that outlasts its deadline is reported with the error a timed-out connect would
    // give. The two branches exclude each other, since listen() clears both the pending connect
    // and the socket before it starts anew.
    if (pendingListen_ && now >= pendingListen_->deadline) {
        pendingListen_.reset();
        listenLost(UsbListenFailure::cannotReach(address_, UnixSocket::ConnectError::connect(ETIMEDOUT)),
                   now);
    } else if (listenSocket_ && !listenSession_.isListening() &&
               now - listenStartedAt_ >= listenResultTimeout) {
        listenLost(UsbListenFailure::noListenResult(), now);
    }
    // A loss handled just above has already set the next due time or given up, so this test uses
    // the updated plan.
    if (listenDue_ && now >= *listenDue_) {
        listen(now);
    }

    for (const UsbDevice& device : scheduler_.due(now)) {
        connect(device.deviceID, now);
    }

    for (auto pending = pendingConnects_.begin(); pending != pendingConnects_.end();) {
        if (now < pending->second.deadline) {
            ++pending;
            continue;
        }
        // The key is copied and the entry erased before the failure is recorded, so the iterator
        // is already on the next entry and the device no longer counts as connecting.
        const std::int64_t deviceID = pending->first;
        pending = pendingConnects_.erase(pending);
        connectFailed(deviceID,
                      UsbLinkCloseReason::cannotReachDaemon(UnixSocket::ConnectError::connect(ETIMEDOUT)),
                      now);
    }

    for (const std::int64_t deviceID : tunnelDeviceIDs()) {
        // Each pass can remove only its own device, so at() finds every later entry of the copied
        // list.
        if (auto reason = tunnels_.at(deviceID).state.tick(now)) {
            closeTunnel(deviceID, UsbLinkCloseReason::tunnel(std::move(*reason)), now);
        }
    }

    for (const std::int64_t deviceID : tunnelDeviceIDs()) {
        flushTunnel(deviceID, now);
    }

    // Half a step of slack: a step that wakes a little after the 250 ms mark,
    // following one that woke on time, must not wait for the step after.
    if (now - lastKeepalive_ + tickIntervalNanos / 2 >= keepaliveInterval) {
        lastKeepalive_ = now;
        sendKeepalives(now);
    }
    deliver();
}

void UsbLinkService::sendKeepalives(base::Instant now) {
    for (const std::int64_t deviceID : tunnelDeviceIDs()) {
        Tunnel& tunnel = tunnels_.at(deviceID);
        // A keepalive must never land inside a partly written frame.
        if (!tunnel.opened || !tunnel.outbox.isEmpty()) {
            // Links that are not open get no keepalive, and one with unsent data skips this round.
            continue;
        }
        // A failed write ends the link. closeTunnel() destroys the tunnel, so the reference must
        // not be used after it.
        if (!tunnel.socket.write(keepaliveFrame)) {
            closeTunnel(deviceID, UsbLinkCloseReason::keepaliveNotSent(), now);
        }
    }
}

platform::executor::TaskHandle UsbLinkService::watchConnect(const UnixSocket& socket,
                                                            platform::executor::Task handler) {
    // A non-blocking connect makes its socket writable when it ends, whether it succeeded or
    // failed, so the handler must ask finishConnect() for the outcome. Callers check that the
    // returned handle is active.
    return executor_.watchWritable(socket.fd(), std::move(handler));
}

// --- the Listen connection ----------------------------------------------------------

void UsbLinkService::listen(base::Instant now) {
    // Clearing the due time makes this attempt run once; listenLost() sets a new one if a retry is
    // planned.
    listenDue_.reset();
    // The attempt is counted before its outcome is known, so a first failure is already handled
    // with a count of 1.
    listenAttempts_ += 1;
    if (listenSocket_) {
        listenSocket_->close();
        listenSocket_.reset();
    }
    pendingListen_.reset();

    auto socket = UnixSocket::startConnect(address_);
    if (!socket) {
        listenLost(UsbListenFailure::cannotReach(address_, socket.error()), now);
        return;
    }
    // The connect is already complete, so no watch or deadline is needed.
    if (!socket->isConnecting()) {
        listenConnected(std::move(*socket), now);
        return;
    }
    // A forwarded daemon over TCP: the connect finishes while the queue runs on.
    const std::uint64_t serial = ++nextConnectSerial_;
    std::weak_ptr<UsbLinkService> weak = weak_from_this();
    auto watch = watchConnect(*socket, [weak, serial] {
        if (auto service = weak.lock()) {
            service->listenConnectFinished(serial);
        }
    });
    if (!watch.isActive()) {
        listenLost(UsbListenFailure::cannotWatch(), now);
        return;
    }
    // The entry keeps the socket and its watch together, and tick() enforces the deadline.
    pendingListen_.emplace(
        PendingConnect{std::move(*socket), std::move(watch), now + UnixSocket::tcpConnectTimeout, serial});
}

void UsbLinkService::listenConnectFinished(std::uint64_t serial) {
    if (!pendingListen_ || pendingListen_->serial != serial) {
        return;
    }
    const base::Instant now = executor_.now();
    // The socket is moved out first, because the reset discards the rest of the pending connect,
    // including its watch and deadline.
    UnixSocket socket = std::move(pendingListen_->socket);
    pendingListen_.reset();
    if (const auto error = socket.finishConnect()) {
        listenLost(UsbListenFailure::cannotReach(address_, *error), now);
    } else {
        listenConnected(std::move(socket), now);
    }
    // This is entered from the executor and not from tick(), so it must deliver for itself, which
    // also arms the step that times out an unanswered Listen.
    deliver();
}

void UsbLinkService::listenConnected(UnixSocket socket, base::Instant now) {
    // The request must be written before the connection is stored, so a connection counted as
    // current has sent its Listen.
    if (!socket.write(UsbmuxRequest::listen(configuration_.progName, configuration_.clientVersion))) {
        socket.close();
        listenLost(UsbListenFailure::listenNotSent(), now);
        return;
    }
    listenSocket_.emplace(std::move(socket));
    // A new session makes sure that no partial message or listening state of the earlier
    // connection carries over.
    listenSession_ = UsbmuxListenSession{};
    listenSerial_ += 1;
    listenStartedAt_ = now;
    listenAcceptedAt_.reset();
    const std::uint64_t serial = listenSerial_;
    std::weak_ptr<UsbLinkService> weak = weak_from_this();
    const bool reading = listenSocket_->startReading(executor_, [weak, serial] {
        if (auto service = weak.lock()) {
            service->readListen(serial);
        }
    });
    // A connection that is never read would look alive for ever.
    if (!reading) {
        listenLost(UsbListenFailure::cannotWatch(), now);
    }
}

void UsbLinkService::readListen(std::uint64_t serial) {
    if (!listenIsCurrent(serial)) {
        return;
    }
    const base::Instant now = executor_.now();
    const UnixSocket::ReadOutcome outcome = listenSocket_->read();
    const auto* bytes = outcome.data();
    // No data means either that the connection ended or that there is nothing to read yet; the
    // second case changes nothing.
    if (bytes == nullptr) {
        if (outcome.isClosed()) {
            listenLost(UsbListenFailure::daemonClosed(), now);
            deliver();
        }
        return;
    }

    for (const auto& event : listenSession_.receive(*bytes)) {
        const auto& value = event.value();
        if (const auto* failed = std::get_if<UsbmuxListenSession::Event::Failed>(&value)) {
            listenLost(UsbListenFailure::session(failed->reason), now);
            // The remaining events of this batch belong to a connection that has just been given
            // up, so they are dropped.
            break;
        }
        if (std::holds_alternative<UsbmuxListenSession::Event::Listening>(value)) {
            listenAcceptedAt_ = now;
            report(UsbLinkEvent::listening());
        } else if (const auto* attached = std::get_if<UsbmuxListenSession::Event::Attached>(&value)) {
            const auto verdict = configuration_.filter.verdict(attached->device);
            // A device that the filter turns down, or one seen while connecting is switched off,
            // is still reported with its verdict but is not given to the scheduler.
            if (verdict == UsbDeviceFilter::Verdict::accept && configuration_.connectToDevices) {
                (void)scheduler_.track(attached->device, now);
            }
            // Every attached device is remembered, tracked or not, so that losing the Listen
            // connection can report it as detached.
            reportedDevices_.insert(attached->device.deviceID);
            report(UsbLinkEvent::deviceAttached(attached->device, verdict));
        } else if (const auto* detached = std::get_if<UsbmuxListenSession::Event::Detached>(&value)) {
            const std::int64_t deviceID = detached->deviceID;
            (void)scheduler_.forget(deviceID);
            // The device is forgotten and its connect dropped without a failure event, since the
            // detach below already tells the owner.
            pendingConnects_.erase(deviceID);
            if (auto found = tunnels_.find(deviceID); found != tunnels_.end()) {
                // This does not go through closeTunnel(), which would record a failure with the
                // scheduler for a device that is no longer there. An opened link reports its close
                // before the detach.
                Tunnel tunnel = std::move(found->second);
                tunnels_.erase(found);
                tunnel.socket.close();
                if (tunnel.opened) {
                    report(UsbLinkEvent::closed(tunnel.id, UsbLinkCloseReason::cableDetached()));
                }
            }
            reportedDevices_.erase(deviceID);
            report(UsbLinkEvent::deviceDetached(deviceID));
        }
    }
    deliver();
}

// The attempt count starts afresh once an accepted Listen has stayed up long enough.
void UsbLinkService::noteStableListen(base::Instant now) {
    if (listenAcceptedAt_ && now - *listenAcceptedAt_ >= listenStableAfter) {
        listenAttempts_ = 0;
        // Clearing the time makes the reset happen once and also removes its deadline from
        // nextDeadline(), which would otherwise stay overdue and wake the service on every beat.
        listenAcceptedAt_.reset();
    }
}

// Ends the Listen connection or attempt, detaches the devices it had reported and plans what
// follows. Callers deliver the collected events afterwards.
void UsbLinkService::listenLost(const UsbListenFailure& reason, base::Instant now) {
    // This comes first so that a connection which had lasted long enough gets its fresh count even
    // if no step ran in between.
    noteStableListen(now);
    listenAcceptedAt_.reset();
    if (listenSocket_) {
        listenSocket_->close();
        listenSocket_.reset();
    }
    pendingListen_.reset();
    // Every device reported attached is gone with the connection that reported
    // it, whether or not it was tracked or had a link.
    for (const std::int64_t deviceID : std::exchange(reportedDevices_, {})) {
        (void)scheduler_.forget(deviceID);
        pendingConnects_.erase(deviceID);
        if (auto found = tunnels_.find(deviceID); found != tunnels_.end()) {
            Tunnel tunnel = std::move(found->second);
            tunnels_.erase(found);
            tunnel.socket.close();
            if (tunnel.opened) {
                report(UsbLinkEvent::closed(tunnel.id, UsbLinkCloseReason::listenLost()));
            }
        }
        report(UsbLinkEvent::deviceDetached(deviceID));
    }

    bool retrying = false;
    if (started_ && listenAttempts_ <= maxListenRetryAttempts) {
        // The count picks the delay: 1 after a first failed attempt gives entry 1, and 4 or more
        // gives entry 4. Entry 0 is used when a connection that had proved stable is lost, as the
        // count is then 0.
        const auto index = static_cast<std::size_t>(std::min<std::int64_t>(listenAttempts_, 4));
        listenDue_ = now + listenRetryNanos[index];
        retrying = true;
    } else if (started_) {
        // usbmuxd is often started on demand when a device is plugged in:
        // once it reappears, a fresh round of attempts begins.
        watchingForDaemon_ = std::holds_alternative<UnixSocket::Address::Local>(address_.value());
        daemonAtGiveUp_ = daemonSocketFile();
        nextDaemonCheck_ = now + listenRetryNanos.back();
    }
    report(UsbLinkEvent::listenFailed(reason, retrying));
}

std::optional<UsbLinkService::SocketFile> UsbLinkService::daemonSocketFile() const {
    const auto* path = std::get_if<UnixSocket::Address::Local>(&address_.value());
    struct stat info {};
    // The result is empty for a TCP address, a path that cannot be examined, or a file that is not
    // a socket.
    if (path == nullptr || ::stat(path->path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
        return std::nullopt;
    }
    // An inode number can be used again after a file is deleted, so the change time is included to
    // tell a recreated socket from the old one.
    return SocketFile{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                      static_cast<std::int64_t>(info.st_ctim.tv_sec),
                      static_cast<std::int64_t>(info.st_ctim.tv_nsec)};
}

void UsbLinkService::checkForRestartedDaemon(base::Instant now) {
    if (!watchingForDaemon_ || now < nextDaemonCheck_) {
        return;
    }
    nextDaemonCheck_ = now + listenRetryNanos.back();
    const auto current = daemonSocketFile();
    // If no socket existed at give-up, any socket found now counts as new. One that was there all
    // along and is unchanged does not, so the watch goes on.
    if (current && current != daemonAtGiveUp_) {
        watchingForDaemon_ = false;
        listenAttempts_ = 0;
        // tick() tests the due time after this call, so the new round starts in the same step.
        listenDue_ = now;
    }
}

// --- tunnels --------------------------------------------------------------------------

void UsbLinkService::connect(std::int64_t deviceID, base::Instant now) {
    if (auto stale = tunnels_.find(deviceID); stale != tunnels_.end()) {
        // Not expected: the scheduler hands out a device only while it has no tunnel.
        stale->second.socket.close();
        tunnels_.erase(stale);
    }
    pendingConnects_.erase(deviceID);
    auto socket = UnixSocket::startConnect(address_);
    if (!socket) {
        // A failure before the tunnel exists goes to the scheduler as well, which decides whether
        // the device is tried again.
        connectFailed(deviceID, UsbLinkCloseReason::cannotReachDaemon(socket.error()), now);
        return;
    }
    if (!socket->isConnecting()) {
        tunnelConnected(deviceID, std::move(*socket), now);
        return;
    }
    const std::uint64_t serial = ++nextConnectSerial_;
    std::weak_ptr<UsbLinkService> weak = weak_from_this();
    auto watch = watchConnect(*socket, [weak, deviceID, serial] {
        if (auto service = weak.lock()) {
            service->tunnelConnectFinished(deviceID, serial);
        }
    });
    if (!watch.isActive()) {
        connectFailed(deviceID, UsbLinkCloseReason::cannotWatch(), now);
        return;
    }
    pendingConnects_.emplace(deviceID, PendingConnect{std::move(*socket), std::move(watch),
                                                      now + UnixSocket::tcpConnectTimeout, serial});
}

void UsbLinkService::tunnelConnectFinished(std::int64_t deviceID, std::uint64_t serial) {
    const auto found = pendingConnects_.find(deviceID);
    // The entry may have timed out, been dropped by a detach, or been replaced by a newer connect
    // with another serial.
    if (found == pendingConnects_.end() || found->second.serial != serial) {
        return;
    }
    const base::Instant now = executor_.now();
    UnixSocket socket = std::move(found->second.socket);
    pendingConnects_.erase(found);
    if (const auto error = socket.finishConnect()) {
        connectFailed(deviceID, UsbLinkCloseReason::cannotReachDaemon(*error), now);
    } else {
        tunnelConnected(deviceID, std::move(socket), now);
    }
    deliver();
}

void UsbLinkService::tunnelConnected(std::int64_t deviceID, UnixSocket socket, base::Instant now) {
    if (!socket.write(UsbmuxRequest::connect(deviceID, configuration_.port, configuration_.progName,
                                             configuration_.clientVersion))) {
        socket.close();
        connectFailed(deviceID, UsbLinkCloseReason::connectNotSent(), now);
        return;
    }
    // The serial is raised before use and only after the Connect was sent, so failed connects use
    // none up and the first tunnel gets 1.
    nextSerial_ += 1;
    const std::uint64_t serial = nextSerial_;
    // The tunnel starts unopened: it is absent from openLinks(), and send() refuses it until the
    // opened event arrives.
    auto [entry, inserted] = tunnels_.emplace(
        deviceID, Tunnel{UsbLinkID{deviceID, serial}, std::move(socket), UsbTunnel(now), false, UsbOutbox{}});
    std::weak_ptr<UsbLinkService> weak = weak_from_this();
    const bool reading = entry->second.socket.startReading(executor_, [weak, deviceID, serial] {
        if (auto service = weak.lock()) {
            service->readTunnel(deviceID, serial);
        }
    });
    // A tunnel that is never read would only end at the Connect time-out.
    if (!reading) {
        closeTunnel(deviceID, UsbLinkCloseReason::cannotWatch(), now);
    }
}

void UsbLinkService::readTunnel(std::int64_t deviceID, std::uint64_t serial) {
    if (!hasTunnel(deviceID, serial)) {
        return;
    }
    const base::Instant now = executor_.now();
    Tunnel& tunnel = tunnels_.at(deviceID);
    const UnixSocket::ReadOutcome outcome = tunnel.socket.read();
    const auto* bytes = outcome.data();
    if (bytes == nullptr) {
        if (outcome.isClosed()) {
            closeTunnel(deviceID, UsbLinkCloseReason::peerClosed(), now);
            deliver();
        }
        return;
    }

    // No handler runs before the loop ends, so the tunnel stays put until a
    // close removes it, after which the loop stops.
    const UsbLinkID id = tunnel.id;
    for (auto& event : tunnel.state.receive(*bytes, now)) {
        auto& value = event.value();
        if (auto* payload = std::get_if<UsbTunnel::Event::Payload>(&value)) {
            report(UsbLinkEvent::payload(std::move(payload->bytes), id));
        } else if (const auto* closed = std::get_if<UsbTunnel::Event::Closed>(&value)) {
            closeTunnel(deviceID, UsbLinkCloseReason::tunnel(closed->reason), now);
            break;
        } else if (std::holds_alternative<UsbTunnel::Event::TunnelOpen>(value)) {
            // The hello goes out as soon as the tunnel is open, but the link counts as opened only
            // at the later opened event.
            if (!tunnel.socket.write(UsbTunnel::macHelloFrame())) {
                closeTunnel(deviceID, UsbLinkCloseReason::helloNotSent(), now);
                break;
            }
        } else if (std::holds_alternative<UsbTunnel::Event::Opened>(value)) {
            // From here on, the end of this tunnel is reported as a close and no longer as a
            // failed connect.
            tunnel.opened = true;
            scheduler_.connected(deviceID);
            report(UsbLinkEvent::opened(id));
        }
    }
    deliver();
}

void UsbLinkService::closeTunnel(std::int64_t deviceID, const UsbLinkCloseReason& reason, base::Instant now) {
    const auto found = tunnels_.find(deviceID);
    if (found == tunnels_.end()) {
        return;
    }
    // The tunnel leaves the map before anything is reported, so a handler that sees the close no
    // longer finds the link.
    Tunnel tunnel = std::move(found->second);
    tunnels_.erase(found);
    tunnel.socket.close();
    dropQueuedEventsOf(tunnel.id);
    if (tunnel.opened) {
        report(UsbLinkEvent::closed(tunnel.id, reason));
        // The scheduler also hears of the loss of an opened link, but the owner gets only the
        // close event. A tunnel that had not opened takes the other branch and is reported as a
        // failed connect.
        scheduler_.failed(deviceID, now);
    } else {
        connectFailed(deviceID, reason, now);
    }
}

void UsbLinkService::connectFailed(std::int64_t deviceID, const UsbLinkCloseReason& reason,
                                   base::Instant now) {
    // The failure is recorded first, because the state read next must already reflect it; read
    // earlier, the final failure would be reported as if more tries could follow.
    scheduler_.failed(deviceID, now);
    const bool gaveUp = scheduler_.state(deviceID) == UsbConnectScheduler::State::gaveUp();
    report(UsbLinkEvent::connectFailed(deviceID, reason, gaveUp));
}

// --- the owner's calls ----------------------------------------------------------------

void UsbLinkService::close(const UsbLinkID& id, const std::string& reason) {
    // An ID whose tunnel is gone or replaced is ignored. The end is recorded as an ordinary
    // failure, unlike refuse(), which has its own count.
    if (hasTunnel(id.deviceID, id.serial)) {
        closeTunnel(id.deviceID, UsbLinkCloseReason::byOwner(reason), executor_.now());
        deliver();
    }
}

void UsbLinkService::refuse(const UsbLinkID& id, const std::string& reason) {
    if (!hasTunnel(id.deviceID, id.serial)) {
        return;
    }
    const base::Instant now = executor_.now();
    const auto found = tunnels_.find(id.deviceID);
    Tunnel tunnel = std::move(found->second);
    tunnels_.erase(found);
    tunnel.socket.close();
    // Called from a handler, this discards what the refused link still had queued, before its
    // close is added.
    dropQueuedEventsOf(id);
    if (tunnel.opened) {
        report(UsbLinkEvent::closed(id, UsbLinkCloseReason::byOwner(reason)));
    }
    // The scheduler is told of a refusal and not of a failure. A tunnel that had not opened is
    // therefore reported only if this refusal makes the scheduler give up.
    scheduler_.refused(id.deviceID, now);
    if (scheduler_.state(id.deviceID) == UsbConnectScheduler::State::gaveUp()) {
        report(UsbLinkEvent::connectFailed(id.deviceID, UsbLinkCloseReason::refusedTooOften(), true));
    }
    deliver();
}

// Queues the payloads for one opened link and tries to write them at once. True means that they
// were accepted into the outbox, not that they have been sent.
bool UsbLinkService::send(std::span<const std::vector<std::uint8_t>> payloads, const UsbLinkID& id) {
    if (!hasTunnel(id.deviceID, id.serial) || !tunnels_.at(id.deviceID).opened) {
        return false;
    }
    // The frames are joined first, so one payload that cannot be encoded makes the whole call fail
    // with nothing queued.
    std::vector<std::uint8_t> joined;
    for (const auto& payload : payloads) {
        const auto frame = link_framing::LinkFrame::encode(payload);
        if (!frame) {
            return false;
        }
        joined.insert(joined.end(), frame->begin(), frame->end());
    }
    if (!tunnels_.at(id.deviceID).outbox.append(joined)) {
        return false;
    }
    // Writing may fail and close the link, and delivery may run handlers, so the tunnel can be
    // gone afterwards even though the call returns true.
    flush(id.deviceID);
    return true;
}

void UsbLinkService::flush(std::int64_t deviceID) {
    flushTunnel(deviceID, executor_.now());
    deliver();
}

// Writes what it can without delivering events, so tick() can flush several tunnels and deliver
// once; flush() adds the delivery for calls outside a step.
void UsbLinkService::flushTunnel(std::int64_t deviceID, base::Instant now) {
    const auto found = tunnels_.find(deviceID);
    if (found == tunnels_.end() || found->second.outbox.isEmpty()) {
        return;
    }
    Tunnel& tunnel = found->second;
    // The socket may take only part of the bytes. What stays in the outbox is tried again on the
    // next step, which comes on every beat while a tunnel exists.
    const bool written = tunnel.outbox.drain(
        [&tunnel](std::span<const std::uint8_t> bytes) { return tunnel.socket.writeSome(bytes); });
    if (!written) {
        closeTunnel(deviceID, UsbLinkCloseReason::stoppedTakingData(), now);
    }
}

std::vector<UsbLinkID> UsbLinkService::openLinks() const {
    std::vector<UsbLinkID> ids;
    for (const auto& [deviceID, tunnel] : tunnels_) {
        // Tunnels still waiting for the Connect result or the hello are left out.
        if (tunnel.opened) {
            ids.push_back(tunnel.id);
        }
    }
    return ids;
}

}  // namespace morvit_usb
