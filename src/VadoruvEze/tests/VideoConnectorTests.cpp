/*
 * Tests how a video socket is obtained: over usbmuxd to an iPad on the cable, or straight to a
 * receiver on this computer. Several tests attach devices to a FakeUsbmuxd, connect through its
 * socket path and compare either the connected socket or the error's text, which describe() puts
 * into one string. Where the exact bytes and their timing matter, packet() and result() build
 * replies that a ScriptedUsbmuxd sends from its own thread. Sockets must close before that daemon
 * is destroyed, since its destructor joins the thread.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Executor/MonotonicClock.h"
#include "VadoruvEze/VideoConnector.h"
#include "testing/FakeUsbmuxd/FakeUsbmuxd.h"

namespace vadoruv_eze {
namespace video_connector_tests {
namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::files::UniqueFd;
using namespace std::chrono_literals;

constexpr auto shortTimeout = base::Duration::milliseconds(300);

// Frames a property list as one usbmuxd message. Four 32-bit fields come first, least significant
// byte first, and the length counts those 16 bytes as well as the body: a 200-byte body is
// announced as 216, sent as D8 00 00 00.
Bytes packet(std::uint32_t tag, const std::string& entries) {
    const std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" +
                             entries + "</dict>\n</plist>\n";
    const auto length = static_cast<std::uint32_t>(body.size() + 16);
    Bytes out;
    for (const std::uint32_t field : {length, std::uint32_t{1}, std::uint32_t{8}, tag}) {
        for (int shift = 0; shift < 32; shift += 8) {
            out.push_back(static_cast<std::uint8_t>(field >> shift));
        }
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The answer to Connect, where 0 grants the connection. It carries tag 2, while the notice in the
// chunk test goes out with tag 0.
Bytes result(int number) {
    return packet(2, "<key>MessageType</key><string>Result</string><key>Number</key><integer>" +
                         std::to_string(number) + "</integer>");
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

std::string temporaryFolder() {
    // mkdtemp replaces the six X in place, so the pattern has to be a writable string of its own;
    // a failure gives an empty string.
    std::string pattern = (std::filesystem::temp_directory_path() / "video-connector-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    return made == nullptr ? std::string() : std::string(made);
}

// A usbmuxd that answers the first request on one connection with scripted
// writes (each written apart, after a short pause), then holds it open.
class ScriptedUsbmuxd {
public:
    // hangUp: close the connection after the writes instead of holding it open.
    explicit ScriptedUsbmuxd(std::vector<Bytes> writes, bool hangUp = false)
        : folder_(temporaryFolder()), path_(folder_ + "/usbmuxd") {
        // Bound and listening before the thread starts, so a client may connect as soon as the
        // constructor is done, even if accept has not run yet.
        listener_.reset(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed and its last byte is left alone, so the path stays terminated
        // however long the folder name is.
        path_.copy(address.sun_path, sizeof(address.sun_path) - 1);
        EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::listen(listener_.get(), 1), 0);
        thread_ = std::thread([this, hangUp, writes = std::move(writes)] {
            UniqueFd client(::accept(listener_.get(), nullptr, nullptr));
            if (!client) {
                return;
            }
            Bytes request(4096);
            // A single read stands for the whole request; an error or an early close leaves it
            // empty. It is stored before the first scripted write, so it is in place once the
            // client has seen a reply.
            const auto count = ::recv(client.get(), request.data(), request.size(), 0);
            request.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
            received_ = request;
            for (const auto& bytes : writes) {
                // The pause lets the client read each write separately instead of finding them
                // merged in its buffer.
                std::this_thread::sleep_for(20ms);
                (void)::send(client.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            }
            if (hangUp) {
                return;
            }
            // Held open until the client is done.
            Bytes rest(16);
            while (::recv(client.get(), rest.data(), rest.size(), 0) > 0) {
            }
        });
    }
    // Shutting the listener down frees a thread still waiting in accept. One that already has a
    // client ends only when that client closes, so a test declares its connection after the daemon
    // and thereby drops it first.
    ~ScriptedUsbmuxd() {
        ::shutdown(listener_.get(), SHUT_RDWR);
        thread_.join();
        std::filesystem::remove_all(folder_);
    }
    const std::string& path() const { return path_; }
    const Bytes& received() const { return received_; }

private:
    std::string folder_;
    std::string path_;
    UniqueFd listener_;
    Bytes received_;
    std::thread thread_;
};

// On success the text is just "connected", so a test that expects an error text also fails when a
// connection is made.
std::string describe(const VideoConnector::Result<ConnectedVideoSocket>& outcome) {
    return outcome ? "connected" : outcome.error().describe();
}

TEST(VideoRoute, RawValuesAndLabels) {
    struct Row {
        VideoRoute route;
        const char* raw;
        const char* label;
    };
    const std::vector<Row> rows{
        {VideoRoute::usb, "usb", "USB cable"},
        {VideoRoute::wifi, "wifi", "Wi-Fi"},
        {VideoRoute::simulator, "simulator", "Simulator (this computer, test pattern only)"}};
    ASSERT_EQ(allVideoRoutes.size(), rows.size());
    for (std::size_t index = 0; index < rows.size(); ++index) {
        EXPECT_EQ(allVideoRoutes[index], rows[index].route);
        EXPECT_EQ(rawValue(rows[index].route), rows[index].raw);
        EXPECT_EQ(label(rows[index].route), rows[index].label);
        EXPECT_EQ(videoRouteFromRaw(rows[index].raw), rows[index].route);
    }
    // Matching is exact: another case or an empty string names no route.
    EXPECT_EQ(videoRouteFromRaw("USB"), std::nullopt);
    EXPECT_EQ(videoRouteFromRaw(""), std::nullopt);
}

TEST(VideoConnectError, TextForms) {
    EXPECT_EQ(VideoConnectError::usbmuxd("cannot send Connect").describe(), "usbmuxd: cannot send Connect");
    EXPECT_EQ(VideoConnectError::refused("usbmuxd result badDevice").describe(),
              "the iPad app is not listening (usbmuxd result badDevice)");
    EXPECT_EQ(VideoConnectError::socket("socket: 24").describe(), "socket: 24");
    EXPECT_EQ(VideoConnectError::noDevice().describe(), "no iPad on the cable");
    // The kind counts in the comparison, even when the detail text is equal.
    EXPECT_NE(VideoConnectError::socket("a"), VideoConnectError::usbmuxd("a"));
}

TEST(VideoConnector, ConnectsThroughUsbmuxdToTheVideoPort) {
    auto daemon = fake_usbmuxd::FakeUsbmuxd::start();
    ASSERT_TRUE(daemon);
    fake_usbmuxd::FakeUsbmuxd::Device device;
    device.deviceID = 5;
    // The fake accepts links on one port per device, by default the pen port, so the video port
    // has to be set here.
    device.linkPort = VideoConnector::videoPort;
    device.ipad.sendsHello = false;
    daemon->attach(device);

    auto connected = VideoConnector::connectUSB(5, VideoConnector::videoPort, daemon->socketPath(),
                                                VideoConnector::usbConnectTimeout);
    ASSERT_TRUE(connected) << connected.error().describe();
    EXPECT_EQ(connected->route, VideoRoute::usb);
    EXPECT_EQ(connected->peerLabel, "iPad on USB (device 5)");
    EXPECT_TRUE(connected->leftover.empty());
    ASSERT_TRUE(connected->fd());
    // The socket is handed over non-blocking, so its user has to handle reads and writes that
    // would wait.
    EXPECT_NE(::fcntl(*connected->fd(), F_GETFL) & O_NONBLOCK, 0);
    const auto requests = daemon->snapshot().connectRequests;
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].deviceID, 5);
    EXPECT_EQ(requests[0].port, 47'282);
}

TEST(VideoConnector, UsbmuxdFailuresAndTheirTexts) {
    auto daemon = fake_usbmuxd::FakeUsbmuxd::start();
    ASSERT_TRUE(daemon);
    fake_usbmuxd::FakeUsbmuxd::Device refusing;
    refusing.deviceID = 2;
    refusing.connectResult = 3;
    daemon->attach(refusing);
    fake_usbmuxd::FakeUsbmuxd::Device silent;
    silent.deviceID = 3;
    // Takes the request and says nothing, so only the timeout ends the attempt.
    silent.answersConnect = false;
    daemon->attach(silent);

    EXPECT_EQ(describe(VideoConnector::connectUSB(2, VideoConnector::videoPort, daemon->socketPath(), shortTimeout)),
              "the iPad app is not listening (usbmuxd result connectionRefused)");
    // The default device accepts links on the pen port only.
    fake_usbmuxd::FakeUsbmuxd::Device penOnly;
    penOnly.deviceID = 4;
    daemon->attach(penOnly);
    EXPECT_EQ(describe(VideoConnector::connectUSB(4, VideoConnector::videoPort, daemon->socketPath(), shortTimeout)),
              "the iPad app is not listening (usbmuxd result connectionRefused)");
    EXPECT_EQ(describe(VideoConnector::connectUSB(3, VideoConnector::videoPort, daemon->socketPath(), shortTimeout)),
              "usbmuxd: no answer to Connect");

    const std::string missing = daemon->socketPath() + ".missing";
    EXPECT_EQ(describe(VideoConnector::connectUSB(2, VideoConnector::videoPort, missing, shortTimeout)),
              "usbmuxd: cannot reach " + missing + " (errno 2)");
    // These 121 characters exceed what sun_path holds (108 bytes on Linux), so the error comes
    // with no errno.
    EXPECT_EQ(describe(VideoConnector::connectUSB(2, VideoConnector::videoPort, "/" + std::string(120, 'x'),
                                                  shortTimeout)),
              "usbmuxd: socket path too long");
}

TEST(VideoConnector, TheReplyIsReadAcrossChunksAndVideoBytesAfterItAreKept) {
    const Bytes video{0x51, 0x56, 0x02, 0x01};
    const Bytes notice = packet(0, "<key>MessageType</key><string>Paired</string><key>DeviceID</key><integer>9</integer>");
    // The cut after 10 bytes falls inside the 16-byte header. The reader therefore has to pass
    // over the notice, keep a partial header until the next write, and stop at the announced
    // length, so that the four video bytes end up in leftover.
    const Bytes ok = result(0);
    // A notification first, the result split in two, and video bytes behind it in the same read.
    ScriptedUsbmuxd daemon({joined({notice, Bytes(ok.begin(), ok.begin() + 10)}),
                            joined({Bytes(ok.begin() + 10, ok.end()), video})});
    auto connected = VideoConnector::connectUSB(9, VideoConnector::videoPort, daemon.path(), shortTimeout);
    ASSERT_TRUE(connected) << connected.error().describe();
    EXPECT_EQ(connected->leftover, video);
    EXPECT_EQ(connected->peerLabel, "iPad on USB (device 9)");
    // The request names this client and carries the port in network order.
    const std::string request(daemon.received().begin(), daemon.received().end());
    EXPECT_NE(request.find("<string>Morvit</string>"), std::string::npos);
    EXPECT_NE(request.find("<string>morvit-usb-1</string>"), std::string::npos);
    // 47,282 is B8B2 in hexadecimal; with the two bytes swapped it is B2B8, or 45,752.
    EXPECT_NE(request.find("<integer>45752</integer>"), std::string::npos);
}

TEST(VideoConnector, ABrokenReplyIsABadReply) {
    // A header claiming a length shorter than a header.
    ScriptedUsbmuxd daemon({Bytes{4, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 2, 0, 0, 0}});
    const auto outcome = VideoConnector::connectUSB(9, VideoConnector::videoPort, daemon.path(), shortTimeout);
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(describe(outcome).starts_with("usbmuxd: bad reply: ")) << describe(outcome);
}

TEST(VideoConnector, FindsAnIPadOrGivesUpWithinItsLimit) {
    auto daemon = fake_usbmuxd::FakeUsbmuxd::start();
    ASSERT_TRUE(daemon);
    const auto started = platform::executor::MonotonicClock::read();
    const auto none = VideoConnector::findDevice(daemon->socketPath(), base::Duration::seconds(5));
    const auto waited = platform::executor::MonotonicClock::read() - started;
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), VideoConnectError::noDevice());
    // Capped at 0.6 s whatever the timeout asked; the margin is for a loaded machine.
    EXPECT_LT(waited, base::Duration::seconds(3));

    fake_usbmuxd::FakeUsbmuxd::Device notAniPad;
    notAniPad.deviceID = 1;
    // A product number that does not count as an iPad; attached first, so simply taking the first
    // device would give 1 instead of 7.
    notAniPad.productID = 1;
    daemon->attach(notAniPad);
    fake_usbmuxd::FakeUsbmuxd::Device iPad;
    iPad.deviceID = 7;
    daemon->attach(iPad);
    const auto found = VideoConnector::findDevice(daemon->socketPath(), VideoConnector::usbConnectTimeout);
    ASSERT_TRUE(found) << found.error().describe();
    EXPECT_EQ(found->deviceID, 7);

    daemon->setListenBehavior(fake_usbmuxd::FakeUsbmuxd::ListenBehavior::answerThenGarbage);
    // With the iPad gone, a reader that ignored the garbage would report no device; the malformed
    // message has to be named instead.
    daemon->detach(7);
    const auto broken = VideoConnector::findDevice(daemon->socketPath(), VideoConnector::usbConnectTimeout);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().describe().starts_with("usbmuxd: malformed usbmuxd message")) << broken.error().describe();
}

TEST(VideoConnector, RouteLevelEntry) {
    auto daemon = fake_usbmuxd::FakeUsbmuxd::start();
    ASSERT_TRUE(daemon);
    // Wi-Fi is no route this connector opens itself, so the call fails with a text that says where
    // such a stream comes from.
    EXPECT_EQ(describe(VideoConnector::connect(VideoRoute::wifi, 1, daemon->socketPath(), shortTimeout)),
              "a Wi-Fi video stream is opened on the link");
    EXPECT_EQ(describe(VideoConnector::connect(VideoRoute::usb, VideoConnector::videoPort, daemon->socketPath(),
                                               shortTimeout)),
              "no iPad on the cable");
    fake_usbmuxd::FakeUsbmuxd::Device device;
    device.deviceID = 6;
    device.linkPort = VideoConnector::videoPort;
    device.ipad.sendsHello = false;
    daemon->attach(device);
    // No device number is passed: the USB route looks one up and then connects to it, so the label
    // ends in 6.
    const auto connected =
        VideoConnector::connect(VideoRoute::usb, VideoConnector::videoPort, daemon->socketPath(), shortTimeout);
    ASSERT_TRUE(connected) << connected.error().describe();
    EXPECT_EQ(connected->peerLabel, "iPad on USB (device 6)");
}

// Sets a variable for one test and puts back what was there.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            // Copied, because setenv may invalidate the pointer that getenv returned.
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        // A variable that was unset before is removed again, not left as an empty value.
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object, as a literal does.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(VideoConnector, FollowsTheUsbmuxdAddressTheReceiverFollows) {
    fake_usbmuxd::FakeUsbmuxd::Options options;
    options.overTcp = true;
    auto daemon = fake_usbmuxd::FakeUsbmuxd::start(options);
    ASSERT_TRUE(daemon);
    fake_usbmuxd::FakeUsbmuxd::Device device;
    device.deviceID = 8;
    device.linkPort = VideoConnector::videoPort;
    device.ipad.sendsHello = false;
    daemon->attach(device);
    {
        const ScopedEnvironment forwarded("USBMUXD_SOCKET_ADDRESS", daemon->environmentValue());
        // The configured path gives way to the forwarded daemon, as for the pen link.
        const auto connected =
            VideoConnector::connectUSB(8, VideoConnector::videoPort, "/nonexistent/usbmuxd", shortTimeout);
        ASSERT_TRUE(connected) << connected.error().describe();
        EXPECT_EQ(connected->peerLabel, "iPad on USB (device 8)");
    }
    // The address stays known after the stop, with nobody listening behind it: errno 111 is
    // ECONNREFUSED on Linux. The error names that address, not the configured path, so there is no
    // falling back to the path.
    daemon->stopDaemon();
    const ScopedEnvironment gone("USBMUXD_SOCKET_ADDRESS", daemon->environmentValue());
    EXPECT_EQ(describe(VideoConnector::connectUSB(8, VideoConnector::videoPort, "/nonexistent/usbmuxd", shortTimeout)),
              "usbmuxd: cannot reach " + daemon->environmentValue() + " (errno 111)");
    // Set over the previous value; the two objects are destroyed in reverse order, which unwinds
    // both changes. Without a port the text cannot be used as an address, and errno 22 is EINVAL.
    const ScopedEnvironment unusable("USBMUXD_SOCKET_ADDRESS", "no-port-here");
    EXPECT_EQ(describe(VideoConnector::connectUSB(8, VideoConnector::videoPort, "/nonexistent/usbmuxd", shortTimeout)),
              "usbmuxd: cannot reach no-port-here (errno 22)");
}

TEST(VideoConnector, ADaemonThatHangsUpIsNoAnswerAtOnce) {
    ScriptedUsbmuxd daemon({}, true);
    const auto started = platform::executor::MonotonicClock::read();
    // The timeout is twice the bound checked below, so running into it would fail the test.
    const auto outcome =
        VideoConnector::connectUSB(9, VideoConnector::videoPort, daemon.path(), base::Duration::seconds(20));
    EXPECT_EQ(describe(outcome), "usbmuxd: no answer to Connect");
    // The end of the stream ends the wait; the bound is loose for a loaded machine.
    EXPECT_LT(platform::executor::MonotonicClock::read() - started, base::Duration::seconds(10));
}

TEST(VideoConnector, TheLocalTestReceiver) {
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
    // Port 0 lets the kernel choose a free port, which getsockname then reads back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::uint16_t port = ntohs(address.sin_port);

    // Bound but not listening: refused.
    EXPECT_EQ(describe(VideoConnector::connectLocal(port)),
              "the iPad app is not listening (127.0.0.1:" + std::to_string(port) + " errno 111)");

    // From here on the kernel completes connections into the backlog by itself, so the test needs
    // no accept and no second thread.
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    auto connected = VideoConnector::connect(VideoRoute::simulator, port, VideoConnector::usbmuxdPath, shortTimeout);
    ASSERT_TRUE(connected) << connected.error().describe();
    EXPECT_EQ(connected->route, VideoRoute::simulator);
    EXPECT_EQ(connected->peerLabel, "Simulator on this computer");
    ASSERT_TRUE(connected->fd());
    EXPECT_NE(::fcntl(*connected->fd(), F_GETFL) & O_NONBLOCK, 0);
}

}  // namespace
}  // namespace video_connector_tests
}  // namespace vadoruv_eze
