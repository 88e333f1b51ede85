#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DiridaZurudidor/LeftRunning.h"
#include "MorvitReceiverLinux/LinuxReceiverReadings.h"
#include "Platform/Input/XTestBackend.h"
#include "testing/RecordingSink/RecordingSink.h"
#include "tools/tablet-probe/ProbeTool.h"

namespace tablet_probe {
namespace {

using morvit_receiver_linux::PostingPermission;
using morvit_receiver_linux::X11HeldInput;

bool haveX() {
    return platform::input::X11Connection::connect(nullptr).has_value();
}

// The 0.5 s permission poll asks on one kept connection, not a new one each time.
TEST(ReceiveX11, ThePermissionCheckKeepsOneXConnection) {
    if (!haveX()) {
        GTEST_SKIP() << "needs an X server: run under xvfb-run (ctest does)";
    }
    int connections = 0;
    PostingPermission permission("/nonexistent/uinput", [&connections] {
        ++connections;
        return platform::input::X11Connection::connect(nullptr);
    });
    for (int poll = 0; poll < 20; ++poll) {
        EXPECT_TRUE(permission.allowsPosting()) << "Xvfb has XTEST";
    }
    EXPECT_EQ(permission.route(), duroro_daved_cg::PostingBackend::xtest);
    EXPECT_EQ(connections, 1);

    // No X server and no writable /dev/uinput: no way to post.
    PostingPermission none("/nonexistent/uinput",
                           [] { return platform::input::X11Connection::connect(":9999"); });
    EXPECT_EQ(none.route(), duroro_daved_cg::PostingBackend::none);
    EXPECT_FALSE(none.allowsPosting());
}

// The held check reads buttons and modifiers from one pointer query: a button
// the server holds is seen.
TEST(ReceiveX11, HeldInputReadsTheButtonsTheServerHolds) {
    if (!haveX()) {
        GTEST_SKIP() << "needs an X server: run under xvfb-run (ctest does)";
    }
    auto presser = platform::input::XTestBackend::connect(nullptr);
    ASSERT_TRUE(presser);
    recording_sink::RecordingSink sink;
    X11HeldInput held(sink, nullptr, duroro_daved_cg::CommandKey::control);
    ASSERT_TRUE(held.readsServer());
    const std::vector<platform::input::XTestAction> down{platform::input::XTestAction::button(1, true)};
    ASSERT_TRUE(presser->perform(down));
    EXPECT_TRUE(held.current().primaryButton);
    const std::vector<platform::input::XTestAction> up{platform::input::XTestAction::button(1, false)};
    ASSERT_TRUE(presser->perform(up));
    EXPECT_FALSE(held.current().primaryButton);
}

// The receive command's own stop: a stop signal ends it after the clean stop,
// with success for SIGTERM and SIGHUP and the cancelled status for Ctrl-C.
TEST(ReceiveX11, StopSignalsEndReceiveAfterTheCleanStop) {
    if (!haveX()) {
        GTEST_SKIP() << "needs an X server: run under xvfb-run (ctest does)";
    }
    char pattern[] = "/tmp/vesk-receive-XXXXXX";
    const std::string root = mkdtemp(pattern);
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("USBMUXD_SOCKET_ADDRESS", (root + "/no-usbmuxd").c_str(), 1);
    struct Case {
        int signal;
        ExitStatus status;
    };
    for (const Case c : {Case{SIGTERM, ExitStatus::success}, Case{SIGHUP, ExitStatus::success},
                         Case{SIGINT, ExitStatus::cancelled}}) {
        SCOPED_TRACE(c.signal);
        std::mutex mutex;
        std::vector<std::string> out;
        ProbeToolEnvironment env;
        env.out = [&](std::string_view line) {
            std::lock_guard lock(mutex);
            out.emplace_back(line);
        };
        env.err = [](std::string_view) {};
        env.catchSignals = true;
        std::thread stopper([&] {
            for (int i = 0; i < 200; ++i) {
                {
                    std::lock_guard lock(mutex);
                    if (std::find_if(out.begin(), out.end(), [](const std::string& line) {
                            return line.starts_with("Receiving on USB");
                        }) != out.end()) {
                        break;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            ::kill(::getpid(), c.signal);
        });
        const ExitStatus status = runProbeTool(std::vector<std::string>{"receive", "--usb"}, env);
        stopper.join();
        EXPECT_EQ(status, c.status);
        std::lock_guard lock(mutex);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), "Stopped; nothing is held.");
        // Without Wi-Fi no pairing code is shown; the way to pair is said instead.
        EXPECT_EQ(
            std::count_if(out.begin(), out.end(),
                          [](const std::string& line) { return line.starts_with("Pair an iPad: type"); }),
            0);
    }
    unsetenv("USBMUXD_SOCKET_ADDRESS");
    std::filesystem::remove_all(root);
}

// The end while a call to the keyring is still under way (the key store's
// first use, on a session bus that takes the connection and never answers, as
// a keyring that hangs would): every button and key is released, the call is
// left running, and the stop line says just that rather than that nothing is
// held. In a process of its own, ended as tablet-probe's main() ends then,
// letting nothing go.
TEST(ReceiveX11, TheStopLineSaysWhatItLeavesRunning) {
    if (!haveX()) {
        GTEST_SKIP() << "needs an X server: run under xvfb-run (ctest does)";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            char pattern[] = "/tmp/vesk-receive-XXXXXX";
            const std::string root = mkdtemp(pattern);
            setenv("XDG_DATA_HOME", root.c_str(), 1);
            setenv("USBMUXD_SOCKET_ADDRESS", (root + "/no-usbmuxd").c_str(), 1);
            const std::string bus = root + "/bus";
            const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, bus.c_str(), bus.size() + 1);
            if (::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                ::listen(listening, 8) != 0) {
                std::_Exit(2);
            }
            setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus).c_str(), 1);
            std::mutex mutex;
            std::vector<std::string> out;
            ProbeToolEnvironment env;
            env.out = [&](std::string_view line) {
                const std::lock_guard lock(mutex);
                out.emplace_back(line);
            };
            env.err = [](std::string_view) {};
            env.catchSignals = true;
            std::thread stopper([&] {
                for (int i = 0; i < 200; ++i) {
                    {
                        const std::lock_guard lock(mutex);
                        if (std::any_of(out.begin(), out.end(), [](const std::string& line) {
                                return line.starts_with("Receiving on USB");
                            })) {
                            break;
                        }
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                ::kill(::getpid(), SIGTERM);
            });
            const ExitStatus status = runProbeTool(std::vector<std::string>{"receive", "--usb"}, env);
            stopper.join();
            const auto left = dirida_zurudidor::leftRunning();
            std::error_code ignored;
            std::filesystem::remove_all(root, ignored);
            const std::lock_guard lock(mutex);
            std::fprintf(stderr, "status %d; last line: %s; left running: %s\n", static_cast<int>(status),
                         out.empty() ? "none" : out.back().c_str(),
                         left.empty() ? "nothing" : left.front().c_str());
            std::fflush(nullptr);
            ::_exit(0);
        },
        ::testing::ExitedWithCode(0),
        "status 0; last line: Stopped; no button or key is held, but a call to the keyring is left "
        "running\\.; left running: the keyring's calls");
}

}  // namespace
}  // namespace tablet_probe
