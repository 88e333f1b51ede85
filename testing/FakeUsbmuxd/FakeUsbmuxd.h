#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MorvitUSB/UnixSocket.h"
#include "Platform/Files/UniqueFd.h"
#include "testing/FakeUsbmuxd/SimulatedIPad.h"

namespace fake_usbmuxd {

// A usbmuxd stand-in on a Unix socket in a temporary folder (or on a loopback
// TCP port), run by its own thread. It answers Listen, announces simulated
// devices, answers Connect and then relays the tunnel to a SimulatedIPad.
// Every method is safe to call from any thread and waits until the daemon
// thread has done it.
class FakeUsbmuxd {
public:
    struct Options {
        // Listen on 127.0.0.1 at a free port instead of a Unix socket.
        bool overTcp = false;
        // The listening socket's accept queue.
        int backlog = 16;
    };

    // How the daemon answers a Listen request.
    enum class ListenBehavior {
        // The Result, then the devices present and later attach and detach news.
        answer,
        // The Result and the devices present, then it closes the connection.
        answerThenHangUp,
        // The Result and the devices present, then a packet with a bad header.
        answerThenGarbage,
        // Takes the request and never answers.
        silent,
    };

    // One simulated attachment.
    struct Device {
        std::int64_t deviceID = 1;
        std::optional<std::string> connectionType = "USB";
        std::optional<std::int64_t> productID = 4779;
        std::string serialNumber = "00008103-000000000000001E";
        // The port the iPad app accepts links on; Connect to any other is refused.
        std::uint16_t linkPort = 47281;
        // The Connect result number: 0 accepts, others refuse (3 = connection refused).
        std::int64_t connectResult = 0;
        // False: Connect requests get no answer at all.
        bool answersConnect = true;
        // The iPad app's video port: a Connect to it is accepted when videoPeer is
        // set, which then gets the connected socket (on the daemon's thread) and
        // plays the iPad's end of the video channel itself.
        std::uint16_t videoPort = 47282;
        std::function<void(platform::files::UniqueFd)> videoPeer{};
        IPadBehavior ipad{};
    };

    struct ConnectRequest {
        std::int64_t deviceID = 0;
        // Host byte order, converted back from the request's network order.
        std::uint16_t port = 0;
        std::uint32_t tag = 0;
        bool operator==(const ConnectRequest&) const = default;
    };

    struct Snapshot {
        std::size_t listenRequests = 0;
        // Listen connections still open.
        std::size_t listeners = 0;
        std::vector<ConnectRequest> connectRequests;
        // Every tunnel that reached the iPad, oldest first.
        std::vector<LinkRecord> links;
    };

    // Null when the socket cannot be made.
    static std::unique_ptr<FakeUsbmuxd> start();
    static std::unique_ptr<FakeUsbmuxd> start(Options options);
    ~FakeUsbmuxd();
    FakeUsbmuxd(const FakeUsbmuxd&) = delete;
    FakeUsbmuxd& operator=(const FakeUsbmuxd&) = delete;

    // Empty when over TCP.
    const std::string& socketPath() const { return socketPath_; }
    // 0 unless over TCP.
    std::uint16_t tcpPort() const { return tcpPort_; }
    // The address a client connects to.
    morvit_usb::UnixSocket::Address address() const;
    // The USBMUXD_SOCKET_ADDRESS value that names this daemon.
    std::string environmentValue() const;

    // Announces a device to every listener (and to later ones); a device
    // already present is replaced, which changes how later Connects go.
    void attach(Device device);
    // Announces the device gone and closes its tunnels.
    void detach(std::int64_t deviceID);

    // On the newest connected link of the device: false when there is none
    // (or the payload cannot be framed).
    bool ipadSend(std::int64_t deviceID, const std::vector<std::uint8_t>& payload);
    bool ipadSendRaw(std::int64_t deviceID, const std::vector<std::uint8_t>& bytes);
    bool ipadSendKeepalive(std::int64_t deviceID);
    bool ipadClose(std::int64_t deviceID);
    // A stalled iPad stops reading, so the Mac's writes back up.
    bool ipadSetStalled(std::int64_t deviceID, bool stalled);
    // The iPad's end shuts its reading side without hanging up: the Mac's
    // next write fails while its reads still see an open connection.
    bool ipadStopTakingData(std::int64_t deviceID);

    // Applies to Listen requests from now on.
    void setListenBehavior(ListenBehavior behavior);
    // While false, new connections wait in the accept queue (and once it is
    // full the system drops them); those already accepted are served on.
    void setAccepting(bool accepting);

    // The daemon goes away: its socket stops accepting and every connection
    // closes, listeners first. The socket file stays, as a dead daemon leaves it.
    void stopDaemon();
    // The daemon comes back on the same address, with a new socket file.
    void restartDaemon();
    bool isRunning();

    Snapshot snapshot();

private:
    struct State;

    FakeUsbmuxd();
    void run();
    void call(std::function<void(State&)> task);

    std::string folder_;
    std::string socketPath_;
    std::uint16_t tcpPort_ = 0;
    std::unique_ptr<State> state_;
};

}  // namespace fake_usbmuxd
