#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "MorvitUSB/UsbmuxProtocol.h"
#include "Platform/Files/UniqueFd.h"
#include "testing/FakeUsbmuxd/FakeUsbmuxd.h"

namespace fake_usbmuxd {
namespace {

using platform::files::UniqueFd;

constexpr std::int64_t deviceID = 1;

// The computer's end of a tunnel to the iPad app's link port: a blocking
// connection that sent Connect and read the daemon's answer. Invalid when
// either failed or the answer was not "ok".
UniqueFd openTunnel(const FakeUsbmuxd& daemon) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, daemon.socketPath().c_str(), sizeof address.sun_path - 1);
    if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return {};
    }
    const auto request =
        morvit_usb::UsbmuxRequest::connect(deviceID, FakeUsbmuxd::Device{}.linkPort, "tests", "1");
    if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        return {};
    }
    morvit_usb::UsbmuxPacketDecoder decoder;
    std::uint8_t byte = 0;
    // One byte at a time: what follows the answer is the tunnel's, left unread.
    while (::read(fd.get(), &byte, 1) == 1) {
        std::span<const std::uint8_t> source(&byte, 1);
        const auto packet = decoder.push(source);
        if (!packet) {
            return {};
        }
        if (*packet) {
            const auto reply = morvit_usb::UsbmuxReply::parse((*packet)->payload);
            const auto* result =
                reply ? std::get_if<morvit_usb::UsbmuxReply::Result>(&reply->value()) : nullptr;
            return result != nullptr && result->result.isOk() ? std::move(fd) : UniqueFd{};
        }
    }
    return {};
}

// The iPad writes to a tunnel whose computer end has stopped reading (its
// reading side shut, the connection still open: nothing arrives for the
// daemon to read, and its write fails with EPIPE). The iPad sees the link
// closed, whichever way it wrote, and has no link left to write on.
TEST(FakeUsbmuxdTest, AnIPadWhoseWriteFailsSeesItsLinkClosed) {
    const struct {
        const char* name;
        std::function<bool(FakeUsbmuxd&)> write;
    } writes[] = {
        {"a message",
         [](FakeUsbmuxd& daemon) {
             return daemon.ipadSend(deviceID, {1, 2, 3});
         }},
        {"a keepalive", [](FakeUsbmuxd& daemon) { return daemon.ipadSendKeepalive(deviceID); }},
        {"raw bytes",
         [](FakeUsbmuxd& daemon) {
             return daemon.ipadSendRaw(deviceID, {0, 0, 0, 1, 7});
         }},
    };
    for (const auto& way : writes) {
        SCOPED_TRACE(way.name);
        auto daemon = FakeUsbmuxd::start();
        ASSERT_TRUE(daemon);
        daemon->attach(FakeUsbmuxd::Device{});
        const UniqueFd computer = openTunnel(*daemon);
        ASSERT_TRUE(computer);
        auto links = daemon->snapshot().links;
        ASSERT_EQ(links.size(), 1U);
        ASSERT_TRUE(links[0].connected);

        ASSERT_EQ(::shutdown(computer.get(), SHUT_RD), 0);
        EXPECT_TRUE(way.write(*daemon));
        links = daemon->snapshot().links;
        ASSERT_EQ(links.size(), 1U);
        EXPECT_FALSE(links[0].connected);
        EXPECT_FALSE(daemon->ipadSendKeepalive(deviceID));
    }
}

}  // namespace
}  // namespace fake_usbmuxd
