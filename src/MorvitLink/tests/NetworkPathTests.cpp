/*
 * Checks how a network path is normalized and classified, and how peer-to-peer Wi-Fi is chosen
 * from it. The stateful types are driven by a sequence of calls on one object, so the order of the
 * lines in a test matters. Time is passed in as an instant rather than read from a clock, which
 * lets the tests probe both sides of each deadline exactly.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "MorvitLink/NetworkPath.h"

namespace morvit_link {
namespace network_path_tests {
namespace {

using namespace base::literals;
using Kind = NetworkPath::InterfaceKind;
using Status = NetworkPath::Status;
using Path = WifiPathChooser::Path;
using Interface = NetworkPath::Interface;

// Set at 1000 s so that earlier instants such as t0 - 60_s stay above zero.
const base::Instant t0 = base::Instant::fromNanoseconds(1'000'000'000'000);

NetworkPath wifiPath(Status status = Status::satisfied) {
    return NetworkPath(status, {{"wlan0", Kind::wifi}});
}

// Normalizing sorts the interfaces, removes duplicates and keeps at most 16. Paths that list the
// same interfaces in another order then compare equal.
TEST(NetworkPath, Normalizes) {
    const NetworkPath path(Status::satisfied,
                           {{"wlan0", Kind::wifi}, {"awdl0", Kind::wifi}, {"wlan0", Kind::wifi}});
    EXPECT_EQ(path.interfaces(), (std::vector<Interface>{{"awdl0", Kind::wifi}, {"wlan0", Kind::wifi}}));
    // One awdl0 entry is enough to make the path peer-to-peer, even with wlan0 beside it.
    EXPECT_EQ(WifiPathChooser::classify(path.interfaces()), Path::peerToPeer);

    // Twenty names from if100 down to if81, with the odd numbers wired. Sorting puts kind before
    // name, so the ten wired entries fill places 0 to 9 and if100 comes at index 10. The cut comes
    // after the sort: 10 wired and 6 other entries remain. Cutting first would have lost if81.
    std::vector<Interface> many;
    for (int i = 0; i < 20; ++i) {
        many.push_back({"if" + std::to_string(100 - i), i % 2 == 0 ? Kind::other : Kind::wiredEthernet});
    }
    const NetworkPath cut(Status::satisfied, many);
    ASSERT_EQ(cut.interfaces().size(), 16u);
    EXPECT_EQ(cut.interfaces().front(), (Interface{"if81", Kind::wiredEthernet}));
    EXPECT_EQ(cut.interfaces()[10], (Interface{"if100", Kind::other}));

    EXPECT_EQ(NetworkPath(Status::satisfied, {{"b", Kind::wifi}, {"a", Kind::cellular}}),
              NetworkPath(Status::satisfied, {{"a", Kind::cellular}, {"b", Kind::wifi}}));
}

// A local network needs a satisfied status and a suitable interface, so a satisfied cellular path
// still counts as offline. A path that is not known yet (nullopt) does not. An awdl0 interface
// gives no infrastructure, although its kind is wifi.
TEST(NetworkPath, LocalNetworkAndInfrastructure) {
    EXPECT_TRUE(wifiPath().hasLocalNetwork());
    EXPECT_FALSE(wifiPath(Status::requiresConnection).hasLocalNetwork());
    const NetworkPath cellular(Status::satisfied, {{"wwan0", Kind::cellular}});
    EXPECT_FALSE(cellular.hasLocalNetwork());
    EXPECT_TRUE(NetworkPath::isOffline(cellular));
    EXPECT_FALSE(NetworkPath::isOffline(std::nullopt));
    EXPECT_FALSE(NetworkPath(Status::satisfied, {{"awdl0", Kind::wifi}}).hasInfrastructure());
    EXPECT_TRUE(NetworkPath(Status::satisfied, {{"eth0", Kind::wiredEthernet}}).hasInfrastructure());
    const NetworkPath mixed(Status::satisfied, {{"eth0", Kind::wiredEthernet}, {"wlan0", Kind::wifi}});
    EXPECT_EQ(mixed.wifiOnly(), wifiPath());
}

// The first update only sets the starting point and is not counted. After that, a move into or out
// of a satisfied local network counts as a change, but a step between two unusable states does
// not.
TEST(NetworkPathTracker, Changes) {
    NetworkPathTracker tracker;
    EXPECT_EQ(tracker.update(wifiPath(Status::unsatisfied)), NetworkPathTracker::Change::none);
    EXPECT_EQ(tracker.changes(), 0u);
    EXPECT_EQ(tracker.update(wifiPath()), NetworkPathTracker::Change::restored);
    EXPECT_EQ(tracker.update(wifiPath(Status::unsatisfied)), NetworkPathTracker::Change::lost);
    EXPECT_EQ(tracker.update(wifiPath(Status::requiresConnection)), NetworkPathTracker::Change::none);
    EXPECT_EQ(tracker.update(wifiPath()), NetworkPathTracker::Change::restored);
    EXPECT_EQ(tracker.update(
                  NetworkPath(Status::satisfied, {{"wlan0", Kind::wifi}, {"eth0", Kind::wiredEthernet}})),
              NetworkPathTracker::Change::interfacesChanged);
    // The same interfaces in another order normalize to an equal path, so nothing is reported and
    // the count stays at 4.
    EXPECT_EQ(tracker.update(
                  NetworkPath(Status::satisfied, {{"eth0", Kind::wiredEthernet}, {"wlan0", Kind::wifi}})),
              NetworkPathTracker::Change::none);
    EXPECT_EQ(tracker.changes(), 4u);
    // Without the reset, going from the satisfied path to this one would be reported as lost.
    tracker.reset();
    EXPECT_EQ(tracker.update(wifiPath(Status::unsatisfied)), NetworkPathTracker::Change::none);
}

// For a remote connection the name decides first: llw0 is peer-to-peer although its kind is other,
// and the name match is case-sensitive. Interfaces that are neither known by name nor wired or
// Wi-Fi give no path.
TEST(WifiPathChooser, Classify) {
    const std::vector<Interface> llw = {{"llw0", Kind::other}};
    const std::vector<Interface> other = {{"utun3", Kind::other}};
    const std::vector<Interface> wired = {{"enp3s0", Kind::wiredEthernet}};
    EXPECT_EQ(WifiPathChooser::classify(llw), Path::peerToPeer);
    EXPECT_EQ(WifiPathChooser::classify(other), std::nullopt);
    EXPECT_EQ(WifiPathChooser::classify({}), std::nullopt);
    EXPECT_EQ(WifiPathChooser::classify(wired), Path::infrastructure);
    EXPECT_FALSE(WifiPathChooser::isPeerToPeerName("AWDL0"));
    // This machine's own connections are never peer-to-peer.
    const std::vector<Interface> lookalike = {{"awdl0", Kind::wifi}};
    // classifyLocal goes by kind alone, so awdl0 counts as ordinary Wi-Fi here and llw0, of kind
    // other, gives nothing.
    EXPECT_EQ(WifiPathChooser::classifyLocal(lookalike), Path::infrastructure);
    EXPECT_EQ(WifiPathChooser::classifyLocal(llw), std::nullopt);
    EXPECT_EQ(WifiPathChooser::classifyLocal(wired), Path::infrastructure);
    EXPECT_EQ(WifiPathChooser::text(Path::infrastructure), std::string("shared Wi-Fi network"));
    EXPECT_EQ(WifiPathChooser::fromRawValue("peerToPeer"), Path::peerToPeer);
}

// Peer-to-peer starts out excluded when a local network is present. It is included when the last
// argument asks for it, when the local path is unknown, or when the target was seen only on a
// direct interface.
TEST(WifiPathChooser, FallsBackAfterTwoMisses) {
    WifiPathChooser chooser;
    const std::optional<NetworkPath> local = wifiPath();
    EXPECT_FALSE(chooser.includePeerToPeer("studio", local, {}, false));
    EXPECT_TRUE(chooser.includePeerToPeer("studio", local, {}, true));
    EXPECT_TRUE(chooser.includePeerToPeer("studio", std::nullopt, {}, false));
    const std::vector<Interface> onlyDirect = {{"awdl0", Kind::wifi}};
    EXPECT_TRUE(chooser.includePeerToPeer("studio", local, onlyDirect, false));

    chooser.note("studio", Path::infrastructure, false);
    EXPECT_FALSE(chooser.includePeerToPeer("studio", local, {}, false));
    // The second miss in a row for the same name triggers the fallback. A miss with no known path
    // counts too.
    chooser.note("studio", std::nullopt, false);
    EXPECT_EQ(chooser.fellBack(), "studio");
    EXPECT_TRUE(chooser.includePeerToPeer("studio", local, {}, false));
    EXPECT_FALSE(chooser.includePeerToPeer("desk", local, {}, false));
    // Success over peer-to-peer keeps the fallback, since it does not show that the shared network
    // works. Only success over infrastructure clears it.
    chooser.note("studio", Path::peerToPeer, true);
    EXPECT_EQ(chooser.fellBack(), "studio");
    chooser.note("studio", Path::infrastructure, true);
    EXPECT_EQ(chooser.fellBack(), std::nullopt);

    // A miss at another Mac restarts the count.
    chooser.note("studio", Path::infrastructure, false);
    chooser.note("desk", Path::infrastructure, false);
    chooser.note("studio", Path::infrastructure, false);
    EXPECT_EQ(chooser.fellBack(), std::nullopt);
}

// update returns the new setting when it has to change and nullopt when it stays as it is. A
// repeated call with the same sessions therefore gives nothing, as the last line shows.
TEST(MacPeerToPeerPolicy, OffOnSharedNetworkWithSpacing) {
    MacPeerToPeerPolicy policy;
    const std::vector<MacPeerToPeerPolicy::Session> shared = {{Path::infrastructure, false}};
    EXPECT_EQ(policy.update(shared, t0), false);
    // Back on after a session that wants Direct, but not within 1 s of the change.
    const std::vector<MacPeerToPeerPolicy::Session> direct = {{Path::infrastructure, false},
                                                              {Path::infrastructure, true}};
    EXPECT_EQ(policy.update(direct, t0 + 400_ms), std::nullopt);
    // The wanted change is held back until 1 s after the previous one. The caller has to call
    // update again at nextDeadline for it to take effect.
    EXPECT_EQ(policy.deferredUntil(), t0 + 1_s);
    EXPECT_EQ(policy.nextDeadline(), t0 + 1_s);
    EXPECT_EQ(policy.update(direct, t0 + 999_ms), std::nullopt);
    EXPECT_EQ(policy.update(direct, t0 + 1_s), true);
    EXPECT_EQ(policy.deferredUntil(), std::nullopt);
    EXPECT_EQ(policy.update(direct, t0 + 5_s), std::nullopt);
}

// The switch to off happens 60 s before t0, so the 1 s spacing has long passed and only the 10 s
// grace period is measured.
TEST(MacPeerToPeerPolicy, GraceAfterTheLastSharedSession) {
    MacPeerToPeerPolicy policy;
    const std::vector<MacPeerToPeerPolicy::Session> shared = {{Path::infrastructure, false}};
    policy.update(shared, t0 - 60_s);
    EXPECT_FALSE(policy.offersPeerToPeer());
    // This update with no sessions starts the grace period at t0. It ends at exactly t0 + 10 s,
    // and 100 ms earlier nothing changes yet.
    EXPECT_EQ(policy.update({}, t0), std::nullopt);
    EXPECT_EQ(policy.nextDeadline(), t0 + 10_s);
    EXPECT_EQ(policy.update({}, t0 + 9'900_ms), std::nullopt);
    EXPECT_EQ(policy.update({}, t0 + 10_s), true);

    // A session with an unknown path that wants Direct turns it on at once.
    MacPeerToPeerPolicy wish;
    wish.update(shared, t0 - 60_s);
    const std::vector<MacPeerToPeerPolicy::Session> unknown = {{std::nullopt, true}};
    EXPECT_EQ(wish.update(unknown, t0), true);

    // Unknown paths alone count as no session.
    MacPeerToPeerPolicy paths;
    paths.update(shared, t0 - 60_s);
    const std::vector<std::optional<Path>> none = {std::nullopt};
    EXPECT_EQ(paths.updatePaths(none, t0), std::nullopt);
    EXPECT_EQ(paths.updatePaths(none, t0 + 10_s), true);
}

// The offline flag gives its hint even before start, while the nothing-found hint needs a started
// watch. It appears at exactly 10 s, after which no further check is due, and one result takes it
// away.
TEST(DiscoveryWatch, HintsAfterTenSecondsOfNothing) {
    DiscoveryWatch watch;
    EXPECT_EQ(watch.hint(true, t0), DiscoveryWatch::Hint::offline);
    EXPECT_EQ(watch.hint(false, t0), std::nullopt);
    watch.start(t0);
    EXPECT_EQ(watch.nextCheck(t0), t0 + 10_s);
    EXPECT_EQ(watch.hint(false, t0 + 9_s), std::nullopt);
    EXPECT_EQ(watch.hint(false, t0 + 10_s), DiscoveryWatch::Hint::nothingFound);
    EXPECT_EQ(watch.nextCheck(t0 + 10_s), std::nullopt);
    watch.update(1, t0 + 11_s);
    EXPECT_EQ(watch.hint(false, t0 + 30_s), std::nullopt);
}

// The first call starts the four-second wait, which nextCheck reports. Finding the target over
// infrastructure ends the wait and turns peer-to-peer off again.
TEST(WifiDiscoveryPlan, FallsBackToPeerToPeerAfterFourSeconds) {
    WifiDiscoveryPlan plan;
    const std::optional<NetworkPath> local = wifiPath();
    EXPECT_FALSE(plan.includePeerToPeer(local, std::nullopt, false, t0));
    EXPECT_EQ(plan.nextCheck(t0), t0 + 4_s);
    EXPECT_FALSE(plan.includePeerToPeer(local, std::nullopt, false, t0 + 3_s));
    EXPECT_TRUE(plan.includePeerToPeer(local, std::nullopt, false, t0 + 4_s));
    EXPECT_FALSE(plan.includePeerToPeer(local, Path::infrastructure, false, t0 + 5_s));
    EXPECT_EQ(plan.nextCheck(t0 + 5_s), std::nullopt);
    // These calls go back to t0, so the wait cannot be what decides. A peer-to-peer sighting, a
    // path without interfaces or the explicit flag is enough, and the flag wins even over an
    // infrastructure sighting.
    EXPECT_TRUE(plan.includePeerToPeer(local, Path::peerToPeer, false, t0));
    EXPECT_TRUE(plan.includePeerToPeer(NetworkPath(Status::satisfied, {}), std::nullopt, false, t0));
    EXPECT_TRUE(plan.includePeerToPeer(local, Path::infrastructure, true, t0));
}

}  // namespace
}  // namespace network_path_tests
}  // namespace morvit_link
