/*
 * Opens sockets to the video receiver and hands them over connected and non-blocking. For USB,
 * findDevice listens to usbmuxd until a device is accepted, then connectUSB opens a second usbmuxd
 * connection and asks for a port on that device; the simulator route connects directly to
 * loopback. The handshakes run on blocking sockets with a deadline on reads, so configureSocket
 * comes last. Failures travel back as VideoConnectError values, and a UniqueFd holds each
 * descriptor from the moment it is opened.
 */
#include "VadoruvEze/VideoConnector.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "MorvitUSB/UnixSocket.h"
#include "MorvitUSB/UsbDeviceFilter.h"
#include "MorvitUSB/UsbmuxListenSession.h"
#include "Platform/Executor/MonotonicClock.h"

namespace vadoruv_eze::VideoConnector {

using platform::files::UniqueFd;

namespace {

// The variable through which the receiver, too, is pointed at another usbmuxd.
constexpr const char* addressVariable = "USBMUXD_SOCKET_ADDRESS";

// Gives the bare number, so ECONNREFUSED appears as 111 on Linux, independent of locale.
std::string errnoText(int error) { return std::to_string(error); }

Result<UniqueFd> openLocal(const std::string& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        return std::unexpected(VideoConnectError::socket("socket: " + errnoText(errno)));
    }
    // Must come before the memcpy, since sun_path is an array of fixed size.
    if (path.size() > morvit_usb::UnixSocket::maxPathBytes) {
        return std::unexpected(VideoConnectError::usbmuxd("socket path too long"));
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    // An empty path would name an abstract socket; it reaches nothing here.
    if (path.empty() || path.find('\0') != std::string::npos ||
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // errno belongs to this failure only if connect ran; a path rejected before that is
        // reported as EINVAL.
        const int error = path.empty() || path.find('\0') != std::string::npos ? EINVAL : errno;
        return std::unexpected(
            VideoConnectError::usbmuxd("cannot reach " + path + " (errno " + errnoText(error) + ")"));
    }
    return fd;
}

struct AddrInfoDeleter {
    void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};

// usbmuxd forwarded over TCP, as the receiver also allows.
Result<UniqueFd> openTcp(const std::string& host, std::uint16_t port, const std::string& shown) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The service is a decimal port, so no service name has to be looked up.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // getaddrinfo reports failures with its own codes rather than errno, so a failed lookup is
    // given as EHOSTUNREACH to keep the message in the same form.
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        return std::unexpected(VideoConnectError::usbmuxd("cannot reach " + shown + " (errno " +
                                                          errnoText(EHOSTUNREACH) + ")"));
    }
    // Frees the whole address list on each return below; found stays valid until then.
    const std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
    UniqueFd fd(::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        return std::unexpected(VideoConnectError::socket("socket: " + errnoText(errno)));
    }
    if (::connect(fd.get(), found->ai_addr, found->ai_addrlen) != 0) {
        return std::unexpected(
            VideoConnectError::usbmuxd("cannot reach " + shown + " (errno " + errnoText(errno) + ")"));
    }
    return fd;
}

base::Instant deadlineAfter(base::Duration timeout) { return platform::executor::MonotonicClock::read() + timeout; }

}  // namespace

Result<UniqueFd> openUsbmuxd(std::string_view path) {
    using Address = morvit_usb::UnixSocket::Address;
    // The explicit path and the environment variable are both given to resolve, which settles the
    // address; the branches below act only on its outcome.
    const auto address = Address::resolve(path, std::getenv(addressVariable));
    if (const auto* local = std::get_if<Address::Local>(&address.value())) {
        return openLocal(local->path);
    }
    if (const auto* tcp = std::get_if<Address::Tcp>(&address.value())) {
        return openTcp(tcp->host, tcp->port, address.describe());
    }
    return std::unexpected(
        VideoConnectError::usbmuxd("cannot reach " + address.describe() + " (errno " + errnoText(EINVAL) + ")"));
}

// Takes the descriptor over and gives it back only on success, so after a failure the caller no
// longer has a socket. The send buffer size is a wish and its result is ignored; failing to become
// non-blocking is an error.
Result<UniqueFd> configureSocket(UniqueFd fd) {
    // Linux has no per-socket switch against SIGPIPE: every write passes MSG_NOSIGNAL.
    const int buffer = sendBufferBytes;
    (void)::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
    // Reads the flags first so that adding O_NONBLOCK keeps the others.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return std::unexpected(VideoConnectError::socket("cannot make the socket non-blocking"));
    }
    return fd;
}

// Meant for a blocking socket: on a non-blocking one a full send buffer gives EAGAIN, which counts
// as failure here. After false, part of the data may already have been sent, so the connection
// cannot be used for a retry.
bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        // send may take only part of the data; the loop goes on with the rest.
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

// Returns at most one chunk as soon as something arrives. An expired deadline, a closed connection
// and an error all give nullopt, so callers cannot tell them apart.
std::optional<std::vector<std::uint8_t>> readSome(int fd, base::Instant deadline) {
    const auto now = platform::executor::MonotonicClock::read();
    if (deadline <= now) {
        return std::nullopt;
    }
    // With 2,500,000 ns left poll waits 3 ms, and with 1 ns left it waits 1 ms. The cap of
    // 1,000,000,000 ms keeps the value within poll's int argument.
    const auto remaining = deadline - now;
    // Whole milliseconds, rounded up so a sub-millisecond remainder still waits.
    const auto millis = std::min<std::uint64_t>((remaining.count() + 999'999) / 1'000'000, 1'000'000'000);
    pollfd watch{fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&watch, 1, static_cast<int>(millis));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(readChunkBytes);
    ssize_t count = 0;
    do {
        count = ::recv(fd, bytes.data(), bytes.size(), 0);
    } while (count < 0 && errno == EINTR);
    // Zero means that the other side closed the connection; poll reports that as readable too.
    if (count <= 0) {
        return std::nullopt;
    }
    bytes.resize(static_cast<std::size_t>(count));
    return bytes;
}

Result<ConnectedVideoSocket> connectUSB(std::int64_t deviceID, std::uint16_t port, std::string_view socketPath,
                                        base::Duration timeout) {
    auto opened = openUsbmuxd(socketPath);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    UniqueFd fd = std::move(*opened);
    const auto request = morvit_usb::UsbmuxRequest::connect(deviceID, port, std::string(connectProgramName),
                                                            std::string(clientVersion));
    if (!writeAll(fd.get(), request)) {
        return std::unexpected(VideoConnectError::usbmuxd("cannot send Connect"));
    }
    // Lives outside the read loop so that a packet split over several reads can be put together.
    morvit_usb::UsbmuxPacketDecoder decoder;
    // The time starts once the request is sent; opening the connection is not part of it.
    const auto deadline = deadlineAfter(timeout);
    while (auto chunk = readSome(fd.get(), deadline)) {
        std::span<const std::uint8_t> source(*chunk);
        while (!source.empty()) {
            // push takes the span by reference and moves it past the bytes it used, so source then
            // begins after the packet.
            auto packet = decoder.push(source);
            if (!packet) {
                return std::unexpected(VideoConnectError::usbmuxd("bad reply: " + packet.error().describe()));
            }
            // No complete packet yet: go and read the next chunk.
            if (!*packet) {
                break;
            }
            auto reply = morvit_usb::UsbmuxReply::parse((*packet)->payload);
            if (!reply) {
                return std::unexpected(VideoConnectError::usbmuxd("bad reply: " + reply.error().describe()));
            }
            const auto* result = std::get_if<morvit_usb::UsbmuxReply::Result>(&reply->value());
            // Other kinds of reply are skipped while waiting for the result.
            if (result == nullptr) {
                continue;
            }
            // refused means that usbmuxd answered and declined; the usbmuxd errors around it mean
            // that no usable answer came.
            if (!result->result.isOk()) {
                return std::unexpected(VideoConnectError::refused("usbmuxd result " + result->result.describe()));
            }
            // After a successful Connect the same socket carries the device's byte stream, so
            // nothing more may be parsed as usbmuxd packets. Bytes already read behind the reply
            // belong to that stream and go along with the socket; dropping them would lose its
            // beginning.
            auto configured = configureSocket(std::move(fd));
            if (!configured) {
                return std::unexpected(configured.error());
            }
            return ConnectedVideoSocket(std::move(*configured), VideoRoute::usb,
                                        "iPad on USB (device " + std::to_string(deviceID) + ")",
                                        std::vector<std::uint8_t>(source.begin(), source.end()));
        }
    }
    return std::unexpected(VideoConnectError::usbmuxd("no answer to Connect"));
}

// Uses a connection of its own, which ends with this call; the device found is then reached over a
// new one. Returns the first attached device the filter accepts and passes over the others.
Result<morvit_usb::UsbDevice> findDevice(std::string_view socketPath, base::Duration timeout) {
    auto opened = openUsbmuxd(socketPath);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    const UniqueFd fd = std::move(*opened);
    const auto request =
        morvit_usb::UsbmuxRequest::listen(std::string(listenProgramName), std::string(clientVersion));
    if (!writeAll(fd.get(), request)) {
        return std::unexpected(VideoConnectError::usbmuxd("cannot send Listen"));
    }
    morvit_usb::UsbmuxListenSession session;
    const morvit_usb::UsbDeviceFilter filter{};
    // The caller's timeout can shorten the search but not extend it beyond findDeviceLimit.
    const auto deadline = deadlineAfter(std::min(timeout, findDeviceLimit));
    while (auto chunk = readSome(fd.get(), deadline)) {
        for (const auto& event : session.receive(*chunk)) {
            using Event = morvit_usb::UsbmuxListenSession::Event;
            if (const auto* failed = std::get_if<Event::Failed>(&event.value())) {
                return std::unexpected(VideoConnectError::usbmuxd(failed->reason.describe()));
            }
            if (const auto* attached = std::get_if<Event::Attached>(&event.value())) {
                if (filter.verdict(attached->device) == morvit_usb::UsbDeviceFilter::Verdict::accept) {
                    return attached->device;
                }
            }
        }
    }
    // Reached when the deadline passes or the connection ends before a device is accepted.
    return std::unexpected(VideoConnectError::noDevice());
}

Result<ConnectedVideoSocket> connectLocal(std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        return std::unexpected(VideoConnectError::socket("socket: " + errnoText(errno)));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connects while the socket still blocks; a non-blocking one could return EINPROGRESS, which
    // would be taken for a refusal here.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return std::unexpected(VideoConnectError::refused("127.0.0.1:" + std::to_string(port) + " errno " +
                                                          errnoText(errno)));
    }
    // Sends small writes at once instead of holding them back to be merged.
    const int noDelay = 1;
    (void)::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
    auto configured = configureSocket(std::move(fd));
    if (!configured) {
        return std::unexpected(configured.error());
    }
    return ConnectedVideoSocket(std::move(*configured), VideoRoute::simulator, "Simulator on this computer");
}

// The socket path and timeout matter only for USB, where the search and the connection each get
// the full timeout. The Wi-Fi route always fails here.
Result<ConnectedVideoSocket> connect(VideoRoute route, std::uint16_t port, std::string_view socketPath,
                                     base::Duration timeout) {
    switch (route) {
        case VideoRoute::usb: {
            auto device = findDevice(socketPath, timeout);
            if (!device) {
                return std::unexpected(device.error());
            }
            return connectUSB(device->deviceID, port, socketPath, timeout);
        }
        case VideoRoute::wifi:
            return std::unexpected(VideoConnectError::socket("a Wi-Fi video stream is opened on the link"));
        case VideoRoute::simulator:
            return connectLocal(port);
    }
    // Reached only by a route value outside the enumerators.
    return std::unexpected(VideoConnectError::socket("unknown route"));
}

}  // namespace vadoruv_eze::VideoConnector
