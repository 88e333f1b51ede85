/*
 * Checks what the usb-devices command prints. Texts that come from the daemon must be escaped
 * before they reach a terminal, and a run whose Listen request was never accepted must end in
 * failure and name the last reason. Two tests call the formatter and the watch state directly,
 * while the one between them runs the whole command against a stopped fake daemon, found through
 * an environment variable.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MorvitUSB/UsbLinkEvent.h"
#include "MorvitUSB/UsbLinkService.h"
#include "testing/FakeUsbmuxd/FakeUsbmuxd.h"
#include "tools/tablet-probe/ProbeTool.h"
#include "tools/tablet-probe/UsbDeviceWatch.h"

namespace tablet_probe {
namespace {

using morvit_usb::UsbLinkEvent;

TEST(UsbDevicesTest, TextsFromTheDaemonReachTheTerminalEscaped) {
    const std::pair<std::string, std::string> cases[] = {
        {"USB", "USB"},
        {"Wi-Fi \xC3\xA9t\xC3\xA9 \xE2\x9C\x93", "Wi-Fi \xC3\xA9t\xC3\xA9 \xE2\x9C\x93"},
        {"x\x1B]0;owned\x07y", "x\\u{1b}]0;owned\\u{7}y"},
        {"clear\x1B[2J\r\n", "clear\\u{1b}[2J\\u{d}\\u{a}"},
        {"del\x7F", "del\\u{7f}"},
        // C1 controls as UTF-8 (U+009B is a one-character CSI on some terminals), and as lone bytes.
        {"csi\xC2\x9B"
         "31m",
         "csi\\u{9b}31m"},
        {"lone\x9B\xFF", "lone\\x{9b}\\x{ff}"},
        // Overlong and truncated sequences are not UTF-8 either.
        {"\xC0\x9B|\xE2\x9C", "\\x{c0}\\x{9b}|\\x{e2}\\x{9c}"},
        {"back\\u{1b}", "back\\\\u{1b}"},
    };
    for (const auto& [raw, shown] : cases) {
        EXPECT_EQ(terminalText(raw), shown) << shown;
    }

    morvit_usb::UsbDevice device{7, "USB\x1B[2J", std::nullopt, std::nullopt};
    EXPECT_EQ(
        usbDeviceLine(UsbLinkEvent::deviceAttached(device, morvit_usb::UsbDeviceFilter::Verdict::notUSB)),
        "attached: device 7, product id unknown, connection USB\\u{1b}[2J");
    EXPECT_EQ(
        usbDeviceLine(UsbLinkEvent::listenFailed(morvit_usb::UsbListenFailure::cannotReach(
                                                     morvit_usb::UnixSocket::Address::local("/tmp/\x1B[31mx"),
                                                     morvit_usb::UnixSocket::ConnectError::connect(2)),
                                                 true)),
        "usbmuxd: cannot reach usbmuxd at /tmp/\\u{1b}[31mx: connect(2); retrying");
}

TEST(UsbDevicesTest, ExitsWithAFailureWhenUsbmuxdNeverAcceptedTheListen) {
    std::unique_ptr<fake_usbmuxd::FakeUsbmuxd> daemon = fake_usbmuxd::FakeUsbmuxd::start();
    ASSERT_NE(daemon, nullptr);
    // Started first so that a socket path exists, then stopped so that nobody listens on it:
    // connect then gives ECONNREFUSED, where a missing path would give ENOENT.
    daemon->stopDaemon();
    ASSERT_EQ(setenv(morvit_usb::UsbLinkService::addressVariable, daemon->environmentValue().c_str(), 1), 0);

    std::mutex mutex;
    std::vector<std::string> out;
    std::vector<std::string> err;
    ProbeToolEnvironment env;
    env.out = [&](std::string_view line) {
        std::lock_guard lock(mutex);
        out.emplace_back(line);
    };
    env.err = [&](std::string_view line) {
        std::lock_guard lock(mutex);
        err.emplace_back(line);
    };
    // Returns once the first attempt has failed instead of after the listing time.
    env.waitFor = [&](base::Duration) {
        // Two lines mean the watching header and the first failed attempt. The wait is bounded at
        // 1000 rounds of 10 ms, about 10 s, and the lock is dropped before each sleep so that the
        // writing thread can add its line.
        for (int i = 0; i < 1000; ++i) {
            {
                std::lock_guard lock(mutex);
                if (out.size() >= 2) {
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    const ExitStatus status = runProbeTool(std::vector<std::string>{"usb-devices", "--seconds", "2"}, env);
    unsetenv(morvit_usb::UsbLinkService::addressVariable);

    EXPECT_EQ(status, ExitStatus::failure);
    const std::string reason =
        "cannot reach usbmuxd at " + daemon->socketPath() + ": connect(" + std::to_string(ECONNREFUSED) + ")";
    EXPECT_EQ(out,
              (std::vector<std::string>{"watching usbmuxd for 2 s", "usbmuxd: " + reason + "; retrying"}));
    EXPECT_EQ(err,
              std::vector<std::string>{"tablet-probe: usbmuxd never accepted the Listen request: " + reason});
}

TEST(UsbDevicesTest, FailureLineSaysWhetherUsbmuxdAnsweredAtAll) {
    UsbDeviceWatchState state;
    EXPECT_EQ(state.failure(), "usbmuxd never answered the Listen request");
    state.lastFailure = "no Listen result from usbmuxd";
    EXPECT_EQ(state.failure(), "usbmuxd never accepted the Listen request: no Listen result from usbmuxd");
    // Acceptance wins over a recorded failure: lastFailure is still set here, yet no failure is
    // reported.
    state.accepted = true;
    EXPECT_EQ(state.failure(), std::nullopt);
}

}  // namespace
}  // namespace tablet_probe
