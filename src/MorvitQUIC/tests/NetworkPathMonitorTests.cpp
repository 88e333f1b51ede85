/*
 * Checks how platform network paths become the link layer's NetworkPath, and how long a monitor
 * passes them on. The conversion tests call the static convert directly with hand-built paths, so
 * they need no running monitor. The lifecycle test drives a ManualPathMonitor, whose push stands
 * in for a change reported by the system, and counts what reaches the callback.
 */
#include "MorvitQUIC/NetworkPathMonitor.h"

#include <gtest/gtest.h>

#include <vector>

namespace morvit_quic {
namespace {

using morvit_link::NetworkPath;
using platform::network::Interface;
using platform::network::ManualPathMonitor;
using platform::network::Path;

// The input order is deliberately not the output order: tun0 goes in second and comes out last,
// and wlan0, given twice, comes out once. The vector comparison checks order as well as content.
TEST(NetworkPathMonitor, ConvertsStatusKindsAndDropsLoopback) {
    const Path path{Path::Status::satisfied,
                    {{Interface::Kind::loopback, "lo"},
                     {Interface::Kind::other, "tun0"},
                     {Interface::Kind::wifi, "wlan0"},
                     {Interface::Kind::wiredEthernet, "eth0"},
                     {Interface::Kind::cellular, "wwan0"},
                     {Interface::Kind::wifi, "wlan0"}}};
    const NetworkPath converted = NetworkPathMonitor::convert(path);
    EXPECT_EQ(converted.status(), NetworkPath::Status::satisfied);
    const std::vector<NetworkPath::Interface> expected{{"wlan0", NetworkPath::InterfaceKind::wifi},
                                                       {"eth0", NetworkPath::InterfaceKind::wiredEthernet},
                                                       {"wwan0", NetworkPath::InterfaceKind::cellular},
                                                       {"tun0", NetworkPath::InterfaceKind::other}};
    EXPECT_EQ(converted.interfaces(), expected);

    // The single-interface overload reports loopback as an empty optional instead of mapping it to
    // the other kind.
    EXPECT_FALSE(NetworkPathMonitor::convert(Interface{Interface::Kind::loopback, "lo"}).has_value());
}

TEST(NetworkPathMonitor, LoopbackOnlyAndRequiresConnectionMeanNoLocalNetwork) {
    const auto loopbackOnly =
        NetworkPathMonitor::convert(Path{Path::Status::satisfied, {{Interface::Kind::loopback, "lo"}}});
    EXPECT_TRUE(loopbackOnly.interfaces().empty());
    EXPECT_FALSE(loopbackOnly.hasLocalNetwork());

    // Wi-Fi is present here, so only the status can make hasLocalNetwork false; above, the status
    // was satisfied and the empty list decided it.
    const auto waiting = NetworkPathMonitor::convert(
        Path{Path::Status::requiresConnection, {{Interface::Kind::wifi, "wlan0"}}});
    EXPECT_EQ(waiting.status(), NetworkPath::Status::requiresConnection);
    EXPECT_FALSE(waiting.hasLocalNetwork());

    EXPECT_EQ(NetworkPathMonitor::convert(Path{Path::Status::unsatisfied, {}}).status(),
              NetworkPath::Status::unsatisfied);
}

TEST(NetworkPathMonitor, HandsReportsUntilStoppedAndNeverRestarts) {
    auto platformMonitor = std::make_unique<ManualPathMonitor>();
    // Taken before the move, because the unique_ptr is empty afterwards; the reference stays
    // usable while the monitor keeps the object alive.
    ManualPathMonitor& manual = *platformMonitor;
    NetworkPathMonitor monitor(std::move(platformMonitor));
    std::vector<NetworkPath> reports;
    monitor.start([&](const NetworkPath& path) { reports.push_back(path); });
    manual.push(Path{Path::Status::satisfied, {{Interface::Kind::wifi, "wlan0"}}});
    // Stops the test if nothing arrived, since reports[0] is read next.
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_TRUE(reports[0].hasLocalNetwork());

    monitor.stop();
    EXPECT_FALSE(manual.isStarted());
    manual.push(Path{Path::Status::unsatisfied, {}});
    // Stopping is final: neither the push before this second start nor the one after it may add to
    // the single report.
    monitor.start([&](const NetworkPath& path) { reports.push_back(path); });
    manual.push(Path{Path::Status::unsatisfied, {}});
    EXPECT_EQ(reports.size(), 1U);
}

}  // namespace
}  // namespace morvit_quic
