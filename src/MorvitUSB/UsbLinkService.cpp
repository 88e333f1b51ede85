#include "MorvitUSB/UsbLinkService.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <sys/stat.h>

#include "LinkFraming/LinkFrame.h"
#include "LinkFraming/LinkHello.h"
#include "LinkFraming/LinkSession.h"
#include "MorvitUSB/UsbmuxProtocol.h"

namespace morvit_usb {

namespace {

constexpr std::uint64_t keepaliveIntervalNanos = link_framing::LinkSession::keepaliveIntervalNanos;

std::uint64_t after(std::uint64_t now, std::uint64_t delay) {
    return now > UINT64_MAX - delay ? UINT64_MAX : now + delay;
}

}  // namespace

std::shared_ptr<UsbLinkService> UsbLinkService::make(UsbLinkConfiguration configuration,
                                                     platform::executor::Executor& executor,
                                                     EventHandler onEvent) {
    auto address = UnixSocket::Address::resolve(configuration.socketPath, std::getenv(addressVariable));
    return make(std::move(configuration), std::move(address), executor, std::move(onEvent));
}

std::shared_ptr<UsbLinkService> UsbLinkService::make(UsbLinkConfiguration configuration,
                                                     UnixSocket::Address address,
                                                     platform::executor::Executor& executor,
                                                     EventHandler onEvent) {
    return std::shared_ptr<UsbLinkService>(
        new UsbLinkService(std::move(configuration), std::move(address), executor, std::move(onEvent)));
}

UsbLinkService::UsbLinkService(UsbLinkConfiguration configuration, UnixSocket::Address address,
                               platform::executor::Executor& executor, EventHandler onEvent)
    : executor_(executor),
      configuration_(std::move(configuration)),
      address_(std::move(address)),
      onEvent_(std::move(onEvent)) {}

// Sockets close themselves; no events once the owner has let go.
UsbLinkService::~UsbLinkService() {
    timer_.cancel();
    firstTick_.cancel();
}

void UsbLinkService::emit(const UsbLinkEvent& event) {
    if (onEvent_) {
        onEvent_(event);
    }
}

bool UsbLinkService::hasTunnel(std::int64_t deviceID, std::uint64_t serial) const {
    const auto found = tunnels_.find(deviceID);
    return found != tunnels_.end() && found->second.id.serial == serial;
}

bool UsbLinkService::listenIsCurrent(std::uint64_t serial) const {
    return listenSocket_.has_value() && serial == listenSerial_;
}

std::vector<std::int64_t> UsbLinkService::tunnelDeviceIDs() const {
    std::vector<std::int64_t> ids;
    ids.reserve(tunnels_.size());
    for (const auto& [deviceID, tunnel] : tunnels_) {
        ids.push_back(deviceID);
    }
    return ids;
}

void UsbLinkService::start() {
    if (started_) {
        return;
    }
    started_ = true;
    listenAttempts_ = 0;
    listenDue_ = executor_.now().nanoseconds();
    watchingForDaemon_ = false;
    std::weak_ptr<UsbLinkService> weak = weak_from_this();
    auto step = [weak] {
        if (auto service = weak.lock()) {
            service->tick();
        }
    };
    firstTick_ = executor_.postAt(executor_.now(), step);
    timer_ = executor_.every(base::Duration::nanoseconds(tickIntervalNanos), step);
}

void UsbLinkService::stop() {
    timer_.cancel();
    firstTick_.cancel();
    started_ = false;
    watchingForDaemon_ = false;
    if (listenSocket_) {
        listenSocket_->close();
        listenSocket_.reset();
    }
    // Everything is taken down before any event, so a handler that restarts
    // the service finds it clean.
    auto closing = std::exchange(tunnels_, {});
    scheduler_ = UsbConnectScheduler{};
    listenDue_.reset();
    for (auto& [deviceID, tunnel] : closing) {
        tunnel.socket.close();
        if (tunnel.opened) {
            emit(UsbLinkEvent::closed(tunnel.id, "USB link stopped"));
        }
    }
}

void UsbLinkService::tick() {
    if (!started_) {
        return;
    }
    const std::uint64_t now = executor_.now().nanoseconds();

    checkForRestartedDaemon(now);
    if (listenDue_ && now >= *listenDue_) {
        listen(now);
        if (!started_) {
            return;
        }
    }

    for (const UsbDevice& device : scheduler_.due(now)) {
        connect(device.deviceID, now);
        if (!started_) {
            return;
        }
    }

    for (const std::int64_t deviceID : tunnelDeviceIDs()) {
        const auto found = tunnels_.find(deviceID);
        if (found == tunnels_.end()) {
            continue;
        }
        if (auto reason = found->second.state.tick(now)) {
            closeTunnel(deviceID, *reason, now);
            if (!started_) {
                return;
            }
        }
    }

    for (const std::int64_t deviceID : tunnelDeviceIDs()) {
        flush(deviceID);
        if (!started_) {
            return;
        }
    }

    if (now >= lastKeepalive_ && now - lastKeepalive_ >= keepaliveIntervalNanos) {
        lastKeepalive_ = now;
        sendKeepalives();
    }
}

void UsbLinkService::sendKeepalives() {
    static const std::vector<std::uint8_t> frame =
        *link_framing::LinkFrame::encode(link_framing::LinkKeepalive::payload);
    for (const std::int64_t deviceID : tunnelDeviceIDs()) {
        const auto found = tunnels_.find(deviceID);
        // A keepalive must never land inside a partly written frame.
        if (found == tunnels_.end() || !found->second.opened || !found->second.outbox.isEmpty()) {
            continue;
        }
        if (!found->second.socket.write(frame)) {
            closeTunnel(deviceID, "keepalive could not be sent", executor_.now().nanoseconds());
            if (!started_) {
                return;
            }
        }
    }
}

void UsbLinkService::listen(std::uint64_t now) {
    listenDue_.reset();
    listenAttempts_ += 1;
    if (listenSocket_) {
        listenSocket_->close();
        listenSocket_.reset();
    }

    auto socket = UnixSocket::connect(address_);
    if (!socket) {
        listenLost("cannot reach usbmuxd at " + address_.describe() + ": " + socket.error().describe(), now);
        return;
    }
    if (!socket->write(UsbmuxRequest::listen(configuration_.progName, configuration_.clientVersion))) {
        socket->close();
        listenLost("cannot send Listen to usbmuxd", now);
        return;
    }
    listenSocket_.emplace(std::move(*socket));
    listenSession_ = UsbmuxListenSession{};
    listenSerial_ += 1;
    const std::uint64_t serial = listenSerial_;
    std::weak_ptr<UsbLinkService> weak = weak_from_this();
    listenSocket_->startReading(executor_, [weak, serial] {
        if (auto service = weak.lock()) {
            service->readListen(serial);
        }
    });
}

void UsbLinkService::readListen(std::uint64_t serial) {
    if (!listenIsCurrent(serial)) {
        return;
    }
    const std::uint64_t now = executor_.now().nanoseconds();
    const UnixSocket::ReadOutcome outcome = listenSocket_->read();
    const auto* bytes = outcome.data();
    if (bytes == nullptr) {
        if (outcome.isClosed()) {
            listenLost("usbmuxd closed the listen connection", now);
        }
        return;
    }

    for (const auto& event : listenSession_.receive(*bytes)) {
        const auto& value = event.value();
        if (const auto* failed = std::get_if<UsbmuxListenSession::Event::Failed>(&value)) {
            listenLost(failed->reason, now);
            return;
        }
        if (std::holds_alternative<UsbmuxListenSession::Event::Listening>(value)) {
            listenAttempts_ = 0;
            emit(UsbLinkEvent::listening());
        } else if (const auto* attached = std::get_if<UsbmuxListenSession::Event::Attached>(&value)) {
            const auto verdict = configuration_.filter.verdict(attached->device);
            if (verdict == UsbDeviceFilter::Verdict::accept && configuration_.connectToDevices) {
                (void)scheduler_.track(attached->device, now);
            }
            emit(UsbLinkEvent::deviceAttached(attached->device, verdict));
        } else if (const auto* detached = std::get_if<UsbmuxListenSession::Event::Detached>(&value)) {
            const std::int64_t deviceID = detached->deviceID;
            (void)scheduler_.forget(deviceID);
            if (auto found = tunnels_.find(deviceID); found != tunnels_.end()) {
                Tunnel tunnel = std::move(found->second);
                tunnels_.erase(found);
                tunnel.socket.close();
                if (tunnel.opened) {
                    emit(UsbLinkEvent::closed(tunnel.id, "cable detached"));
                }
            }
            emit(UsbLinkEvent::deviceDetached(deviceID));
        }
        // The owner may have stopped the service from its handler.
        if (!listenIsCurrent(serial)) {
            return;
        }
    }
}

void UsbLinkService::listenLost(const std::string& reason, std::uint64_t now) {
    if (listenSocket_) {
        listenSocket_->close();
        listenSocket_.reset();
    }
    for (const std::int64_t deviceID : scheduler_.deviceIDs()) {
        // Skipped when a handler has meanwhile stopped the service.
        if (!scheduler_.forget(deviceID)) {
            continue;
        }
        if (auto found = tunnels_.find(deviceID); found != tunnels_.end()) {
            Tunnel tunnel = std::move(found->second);
            tunnels_.erase(found);
            tunnel.socket.close();
            if (tunnel.opened) {
                emit(UsbLinkEvent::closed(tunnel.id, "usbmuxd connection lost"));
            }
        }
        emit(UsbLinkEvent::deviceDetached(deviceID));
    }

    bool retrying = false;
    if (started_ && listenAttempts_ <= maxListenRetryAttempts) {
        const auto index = static_cast<std::size_t>(std::min<std::int64_t>(listenAttempts_, 4));
        listenDue_ = after(now, listenRetryNanos[index]);
        retrying = true;
    } else if (started_) {
        // usbmuxd is often started on demand when a device is plugged in:
        // once it reappears, a fresh round of attempts begins.
        watchingForDaemon_ = std::holds_alternative<UnixSocket::Address::Local>(address_.value());
        daemonAtGiveUp_ = daemonSocketFile();
        nextDaemonCheck_ = after(now, listenRetryNanos.back());
    }
    emit(UsbLinkEvent::listenFailed(reason, retrying));
}

std::optional<UsbLinkService::SocketFile> UsbLinkService::daemonSocketFile() const {
    const auto* path = std::get_if<UnixSocket::Address::Local>(&address_.value());
    struct stat info {};
    if (path == nullptr || ::stat(path->path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
        return std::nullopt;
    }
    return SocketFile{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                      static_cast<std::int64_t>(info.st_ctim.tv_sec),
                      static_cast<std::int64_t>(info.st_ctim.tv_nsec)};
}

void UsbLinkService::checkForRestartedDaemon(std::uint64_t now) {
    if (!watchingForDaemon_ || now < nextDaemonCheck_) {
        return;
    }
    nextDaemonCheck_ = after(now, listenRetryNanos.back());
    const auto current = daemonSocketFile();
    if (current && current != daemonAtGiveUp_) {
        watchingForDaemon_ = false;
        listenAttempts_ = 0;
        listenDue_ = now;
    }
}

void UsbLinkService::connect(std::int64_t deviceID, std::uint64_t now) {
    if (auto stale = tunnels_.find(deviceID); stale != tunnels_.end()) {
        // Not expected: the scheduler hands out a device only while it has no tunnel.
        stale->second.socket.close();
        tunnels_.erase(stale);
    }
    auto socket = UnixSocket::connect(address_);
    if (!socket) {
        connectFailed(deviceID, "cannot reach usbmuxd: " + socket.error().describe(), now);
        return;
    }
    if (!socket->write(UsbmuxRequest::connect(deviceID, configuration_.port, configuration_.progName,
                                              configuration_.clientVersion))) {
        socket->close();
        connectFailed(deviceID, "cannot send Connect to usbmuxd", now);
        return;
    }
    nextSerial_ += 1;
    const std::uint64_t serial = nextSerial_;
    auto [entry, inserted] = tunnels_.emplace(
        deviceID,
        Tunnel{UsbLinkID{deviceID, serial}, std::move(*socket), UsbTunnel(now), false, UsbOutbox{}});
    std::weak_ptr<UsbLinkService> weak = weak_from_this();
    entry->second.socket.startReading(executor_, [weak, deviceID, serial] {
        if (auto service = weak.lock()) {
            service->readTunnel(deviceID, serial);
        }
    });
}

void UsbLinkService::readTunnel(std::int64_t deviceID, std::uint64_t serial) {
    if (!hasTunnel(deviceID, serial)) {
        return;
    }
    const std::uint64_t now = executor_.now().nanoseconds();
    Tunnel& tunnel = tunnels_.at(deviceID);
    const UnixSocket::ReadOutcome outcome = tunnel.socket.read();
    const auto* bytes = outcome.data();
    if (bytes == nullptr) {
        if (outcome.isClosed()) {
            closeTunnel(deviceID, "the iPad or usbmuxd closed the connection", now);
        }
        return;
    }

    const UsbLinkID id = tunnel.id;
    for (auto& event : tunnel.state.receive(*bytes, now)) {
        // Looked up afresh each time: a handler may have closed or replaced the tunnel.
        if (!hasTunnel(deviceID, serial)) {
            return;
        }
        Tunnel& current = tunnels_.at(deviceID);
        auto& value = event.value();
        if (const auto* payload = std::get_if<UsbTunnel::Event::Payload>(&value)) {
            emit(UsbLinkEvent::payload(payload->bytes, id));
        } else if (const auto* closed = std::get_if<UsbTunnel::Event::Closed>(&value)) {
            closeTunnel(deviceID, closed->reason, now);
            return;
        } else if (std::holds_alternative<UsbTunnel::Event::TunnelOpen>(value)) {
            if (!current.socket.write(UsbTunnel::macHelloFrame())) {
                closeTunnel(deviceID, "cannot send hello", now);
                return;
            }
        } else if (std::holds_alternative<UsbTunnel::Event::Opened>(value)) {
            current.opened = true;
            scheduler_.connected(deviceID);
            emit(UsbLinkEvent::opened(id));
        }
    }
}

void UsbLinkService::closeTunnel(std::int64_t deviceID, const std::string& reason, std::uint64_t now) {
    const auto found = tunnels_.find(deviceID);
    if (found == tunnels_.end()) {
        return;
    }
    Tunnel tunnel = std::move(found->second);
    tunnels_.erase(found);
    tunnel.socket.close();
    if (tunnel.opened) {
        emit(UsbLinkEvent::closed(tunnel.id, reason));
        scheduler_.failed(deviceID, now);
    } else {
        connectFailed(deviceID, reason, now);
    }
}

void UsbLinkService::connectFailed(std::int64_t deviceID, const std::string& reason, std::uint64_t now) {
    scheduler_.failed(deviceID, now);
    const bool gaveUp = scheduler_.state(deviceID) == UsbConnectScheduler::State::gaveUp();
    emit(UsbLinkEvent::connectFailed(deviceID, reason, gaveUp));
}

void UsbLinkService::close(const UsbLinkID& id, const std::string& reason) {
    if (hasTunnel(id.deviceID, id.serial)) {
        closeTunnel(id.deviceID, reason, executor_.now().nanoseconds());
    }
}

void UsbLinkService::refuse(const UsbLinkID& id, const std::string& reason) {
    if (!hasTunnel(id.deviceID, id.serial)) {
        return;
    }
    const std::uint64_t now = executor_.now().nanoseconds();
    const auto found = tunnels_.find(id.deviceID);
    Tunnel tunnel = std::move(found->second);
    tunnels_.erase(found);
    tunnel.socket.close();
    if (tunnel.opened) {
        emit(UsbLinkEvent::closed(id, reason));
    }
    scheduler_.refused(id.deviceID, now);
    if (scheduler_.state(id.deviceID) == UsbConnectScheduler::State::gaveUp()) {
        emit(UsbLinkEvent::connectFailed(id.deviceID, "refused 5 times", true));
    }
}

bool UsbLinkService::send(std::span<const std::vector<std::uint8_t>> payloads, const UsbLinkID& id) {
    if (!hasTunnel(id.deviceID, id.serial) || !tunnels_.at(id.deviceID).opened) {
        return false;
    }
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
    flush(id.deviceID);
    return true;
}

void UsbLinkService::flush(std::int64_t deviceID) {
    const auto found = tunnels_.find(deviceID);
    if (found == tunnels_.end() || found->second.outbox.isEmpty()) {
        return;
    }
    Tunnel& tunnel = found->second;
    const bool written = tunnel.outbox.drain(
        [&tunnel](std::span<const std::uint8_t> bytes) { return tunnel.socket.writeSome(bytes); });
    if (!written) {
        closeTunnel(deviceID, "the iPad stopped taking data", executor_.now().nanoseconds());
    }
}

std::vector<UsbLinkID> UsbLinkService::openLinks() const {
    std::vector<UsbLinkID> ids;
    for (const auto& [deviceID, tunnel] : tunnels_) {
        if (tunnel.opened) {
            ids.push_back(tunnel.id);
        }
    }
    return ids;
}

}  // namespace morvit_usb
